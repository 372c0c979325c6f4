/** A chat as lists show it, whichever computer and whichever record it comes from. */
import type { AppState, Card, Session, SessionState, SessionSummary } from "../backend/records";
import { asksSomething, isRequest } from "../deck/cards";
import { originRoute, threadRoute } from "../frame/routes";
import { dayAt, dayMs, hourMs, minuteMs } from "../lib/time";
import type { Computer } from "../peers/peerDecks";

/** How many chats one search brings. */
export const chatListLimit = 500;

/** A chat's title, wherever it is named: its routine's name, else its own title. */
export const chatTitle = (row: Pick<Session, "routine" | "title">) =>
  row.routine?.trim() || row.title?.trim() || "Untitled chat";
export const projectLabel = (row: Pick<Session, "project">) => row.project.trim() || "Chats";
export const chatFolder = (row: SessionSummary) => (row.worktree && row.projectRoot) || row.cwd;
export const isActive = ({ state }: SessionSummary) => state === "working" || state === "needs_you";

/** Names a chat across computers. */
export const chatKey = ({ id, origin }: Pick<Session, "id" | "origin">) =>
  JSON.stringify([origin?.account ?? "", origin?.device ?? "", origin?.sourceId ?? id]);

export const chatRoute = ({ id, origin }: SessionSummary) =>
  origin ? originRoute(origin) : threadRoute(id);

export function newestFirst(a: { lastActive: string }, b: { lastActive: string }): number {
  return Date.parse(b.lastActive) - Date.parse(a.lastActive);
}

export function rowOfSession(session: Session): SessionSummary {
  return {
    ...session,
    live: true,
    pinned: Boolean(session.pinned),
    title: session.title ?? "",
    lastActive: session.lastActive ?? session.since,
  };
}

/** Marks a row that another computer sent as one of its own. */
export function onComputer(row: SessionSummary, computer: Computer | undefined): SessionSummary {
  return computer
    ? {
        ...row,
        computerLabel: computer.name,
        origin: { account: computer.account, device: computer.id, sourceId: row.id },
      }
    : row;
}

type Cards = Pick<AppState, "deck" | "skipped">;

/** The card wants something of the user: its agent waits for the answer, or it asks more. */
const asksTheUser = (card: Card) => (isRequest(card) && !card.nonBlocking) || asksSomething(card);

/**
 * The state in which every surface shows the live chats of a snapshot, as the chat list gives it:
 * one whose card asks something of the user needs them, whatever its turn did, and one that
 * finished with no card left asks for nothing and rests.
 */
export function shownStates({ deck, skipped }: Cards): (session: Session) => SessionState {
  const cards = [...deck, ...skipped];
  const asking = new Set(cards.filter(asksTheUser).map((card) => card.sessionId));
  const carded = new Set(cards.map((card) => card.sessionId));
  return ({ id, state }) =>
    asking.has(id) ? "needs_you" : state === "finished" && !carded.has(id) ? "idle" : state;
}

/** The live chats of a snapshot, each in the state that every surface shows it in. */
export function shownSessions({
  sessions,
  deck,
  skipped,
}: Pick<AppState, "sessions"> & Cards): Session[] {
  const stateOf = shownStates({ deck, skipped });
  return sessions.map((session) => ({ ...session, state: stateOf(session) }));
}

/** Chats of a computer as rows, each in its shown state among that computer's cards. */
export function shownRows(sessions: Session[], cards: Cards): SessionSummary[] {
  const stateOf = shownStates(cards);
  return sessions.map((session) => ({ ...rowOfSession(session), state: stateOf(session) }));
}

/** The live chats, each in its shown state. */
export function liveRows(
  { sessions, deck, skipped }: Pick<AppState, "sessions"> & Cards,
  localLabel?: string,
): SessionSummary[] {
  const cards = new Map<string | undefined, Card>(
    [...deck, ...skipped].reverse().map((card) => [card.sessionId, card]),
  );
  const stateOf = shownStates({ deck, skipped });
  return sessions.map((session) => {
    const card = cards.get(session.id);
    return {
      ...rowOfSession(session),
      archiveCard: card && { id: card.id, createdAt: card.createdAt },
      computerLabel: session.computerLabel ?? localLabel,
      state: stateOf(session),
    };
  });
}

/**
 * A live chat as a list shows it, with the state that the list gives it: the list knows that a
 * finished card asks something, the live chat does not. Every list reads the state so.
 */
export function withListedState(live: SessionSummary, listed?: SessionSummary): SessionSummary {
  return listed?.state === "needs_you" && !isActive(live) ? { ...live, state: "needs_you" } : live;
}

/** Past chats from a search and the live ones, newest first. */
export function mergeChatRows(
  fetched: SessionSummary[],
  live: SessionSummary[],
  localLabel?: string,
): SessionSummary[] {
  const past = fetched
    .filter((row) => !row.live)
    .map((row) => ({ ...row, computerLabel: localLabel }));
  const listed = new Map(fetched.map((row) => [row.id, row]));
  const current = live.map((row) => withListedState(row, listed.get(row.id)));
  return [...new Map([...past, ...current].map((row) => [row.id, row])).values()].sort(newestFirst);
}

export function dayLabel(lastActive: string, now: number): string {
  const time = Date.parse(lastActive);
  return time >= dayAt(now) ? "Today" : time >= dayAt(now, -1) ? "Yesterday" : "Older";
}

/** "now", "5m", "3h", "12d". */
export function shortAge(lastActive: string, now: number): string {
  const age = now - Date.parse(lastActive);
  if (!(age >= minuteMs)) return "now";
  return age < hourMs
    ? `${Math.floor(age / minuteMs)}m`
    : age < dayMs
      ? `${Math.floor(age / hourMs)}h`
      : `${Math.floor(age / dayMs)}d`;
}

/** A rank for sorting: chats that need the user, working ones, the rest, and helper runs last. */
export function urgency({ startedBy, state }: SessionSummary): number {
  return startedBy ? 3 : state === "needs_you" ? 0 : state === "working" ? 1 : 2;
}
