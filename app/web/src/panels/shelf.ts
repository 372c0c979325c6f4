/** Which chats the edge tab shows, and what it says about them. */
import type { AppState, Session, SessionState } from "../backend/records";
import { shownSessions } from "../chats/rows";
import { isRequest } from "../deck/cards";
import { counted, plural } from "../lib/words";

type Snapshot = Pick<AppState, "sessions" | "deck" | "skipped" | "shelf">;

/** The back end's shelf knows only this computer, so one that spans several is made here. */
function derivedShelf({ sessions, deck, skipped }: Snapshot): Session[] {
  const withCard = new Set([...deck, ...skipped].map((card) => card.sessionId));
  const groupOf = ({ id, state, pinned }: Session) =>
    [
      state === "needs_you",
      state === "working",
      state === "finished" && withCard.has(id),
      Boolean(pinned),
    ].indexOf(true);
  const activeAt = (session: Session) => Date.parse(session.lastActive ?? session.since);
  return sessions
    .filter((session) => !session.startedBy && groupOf(session) >= 0)
    .sort((a, b) => groupOf(a) - groupOf(b) || activeAt(b) - activeAt(a) || (a.id < b.id ? -1 : 1));
}

/** The chats of the shelf in order, each in the state that the sidebar shows it in. */
export function shelfOf(app: Snapshot): Session[] {
  const sessions = shownSessions(app);
  if (!app.shelf) return derivedShelf({ ...app, sessions });
  const byId = new Map(sessions.map((session) => [session.id, session]));
  return app.shelf.flatMap((id) => byId.get(id) ?? []);
}

export function countIn(state: SessionState, sessions: Session[]): number {
  return sessions.filter((session) => session.state === state).length;
}

export function waitingRequests({ deck }: Snapshot): number {
  return deck.filter((card) => isRequest(card) && !card.startedBy).length;
}

export function shelfLabel(shelf: Session[]): string {
  const [waiting, working] = [countIn("needs_you", shelf), countIn("working", shelf)];
  if (waiting > 0) return `Pelko: ${waiting} ${plural(waiting, "agent needs", "agents need")} you`;
  return working > 0 ? `Pelko: ${counted(working, "agent")} working` : "Pelko: nothing running";
}
