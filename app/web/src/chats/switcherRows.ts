/** What the switcher lists, and in which order. */
import type { AppState, SessionSummary } from "../backend/records";
import { isSetupPending } from "../deck/cards";
import { rankedBy } from "../lib/data";
import { dayAndMonth, dayMs, hourMs, minuteMs, shortWeekday } from "../lib/time";
import type { Peer, PeerState } from "../peers/peerDecks";
import { ownSessions } from "../peers/projection";
import { agentMeta } from "../ui/marks";
import { newestFirst, onComputer, shownRows, urgency } from "./rows";

const goToMinLength = 3;
const weekdayShownForMs = 6 * dayMs;

export function offersRoutines(query: string): boolean {
  const typed = query.trim().toLowerCase();
  return typed.length >= goToMinLength && "routines".startsWith(typed);
}

/**
 * The other computers whose live chats are searched beside this one's: only where the deck shows
 * every computer, and of those only the ones online whose own deck has arrived.
 */
export function searchedPeers(
  { peers, filter }: Pick<PeerState, "peers" | "filter">,
  showsRemote: boolean,
  archive: boolean,
): Peer[] {
  if (archive || filter !== "all" || !showsRemote) return [];
  return peers.filter(({ computer, deck }) => computer.online && deck?.machine.id === computer.id);
}

/** Whether remote access is on and set-up over, so that other computers' chats may be shown. */
export const showsRemote = (app: AppState | null) =>
  Boolean(app?.settings.remoteEnabled) && app !== null && !isSetupPending(app);

/** The live chats of other computers that contain every word of `query`. */
export function remoteMatches(peers: Peer[], query: string): SessionSummary[] {
  const words = query.toLowerCase().split(/\s+/);
  return peers.flatMap(({ computer, deck }) =>
    (deck ? shownRows(ownSessions(computer, deck), deck) : [])
      .map((row) => onComputer({ ...row, pinned: false }, computer))
      .filter((row) => {
        const text = [
          row.title,
          row.project,
          row.cwd,
          agentMeta(row.agent).name,
          row.routine,
          computer.name,
        ]
          .join("\n")
          .toLowerCase();
        return words.every((word) => text.includes(word));
      }),
  );
}

/** The back end's own order stands unless other computers' chats have to be fitted in. */
export function withRemote(local: SessionSummary[], remote: SessionSummary[]): SessionSummary[] {
  if (remote.length === 0) return local;
  return rankedBy([...local, ...remote].sort(newestFirst), urgency);
}

export function groupLabel({ startedBy, state, lastActive }: SessionSummary, now: number): string {
  if (startedBy) return "Helper runs";
  if (state === "needs_you") return "Needs you";
  if (state === "working") return "Working";
  return now - Date.parse(lastActive) < dayMs ? "Recent" : "Earlier";
}

export function ageText(lastActive: string, now: number): string {
  const time = Date.parse(lastActive);
  const age = now - time;
  if (!(age >= minuteMs)) return "now";
  if (age < dayMs)
    return age < hourMs ? `${Math.floor(age / minuteMs)} min` : `${Math.floor(age / hourMs)} h`;
  return age < weekdayShownForMs ? shortWeekday(time) : dayAndMonth(time);
}
