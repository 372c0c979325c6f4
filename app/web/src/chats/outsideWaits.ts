import type { Session } from "../backend/records";
import { countWord } from "../lib/words";
import { agentMeta } from "../ui/marks";

/** Where a chat waits for the user with a question that Pelko holds no card for. */
function waitPlace({ waitsIn }: Session): string | undefined {
  return waitsIn === "terminal" ? "its own terminal" : waitsIn;
}

/** On the chat: "Claude Code is waiting for you in its own terminal." */
export function chatWaitText(session: Session): string | undefined {
  const place = waitPlace(session);
  return place && `${agentMeta(session.agent).name} is waiting for you in ${place}.`;
}

/**
 * On the deck without a card: which of this computer's chats wait for the user elsewhere. A chat
 * that another agent started is that agent's to answer, as the sidebar and the edge tab count it.
 */
export function outsideWaitLine(sessions: Session[]): string | undefined {
  const waiting = sessions.filter(
    (session) => session.waitsIn && !session.origin && !session.startedBy,
  );
  const [only] = waiting;
  if (!only) return undefined;
  if (waiting.length > 1)
    return `${countWord(waiting.length)} agents wait for you in their own windows.`;
  const agent = [agentMeta(only.agent).name, only.project].filter(Boolean).join(" in ");
  return `${agent} waits for you in ${waitPlace(only)}.`;
}
