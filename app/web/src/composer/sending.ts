/** How a message reaches an agent, given the state that its chat is in. */
import { bridge } from "../backend/bridge";
import { errorText } from "../backend/errors";
import type {
  Card,
  FollowUps,
  FollowUpTiming,
  SendMode,
  Session,
  SessionSummary,
} from "../backend/records";
import { answerWithUndo } from "../computer/cardAnswers";
import { answerThread } from "../deck/answering";
import { isRequest } from "../deck/cards";
import { AppStore } from "../frame/appStore";
import { uploadAttachments } from "../input/attachments";
import { computerRpc } from "../peers/commands";
import { type Computer, findPeer } from "../peers/peerDecks";
import type { ThreadRef } from "../thread/threadCache";
import { editDraft, emptyDraft, readDraft } from "./drafts";

/** A past chat can be picked up again only by Claude Code. */
export function takesMessages(row: SessionSummary, session: Session | undefined): boolean {
  if (!session) return row.agent === "claude";
  return (
    session.canReply ||
    (session.state === "working" && (session.followUps !== undefined || session.canInterject))
  );
}

/** The agent is being stopped at once for a follow-up. */
export const isStopping = (queue: FollowUps | undefined) =>
  !queue?.interruptAtTool && Boolean(queue?.items.some(({ status }) => status === "stopping"));

export const isQueueBusy = (queue: FollowUps | undefined) =>
  isStopping(queue) || Boolean(queue?.items.some(({ status }) => status === "sending"));

export function timingChoices({
  canSteer,
  canInterrupt,
  turnId,
  items,
}: FollowUps): FollowUpTiming[] {
  const interrupts =
    canInterrupt && turnId !== undefined && !items.some(({ status }) => status === "stopping");
  return [
    ...(canSteer ? ["next_step" as const] : []),
    "when_finished",
    ...(interrupts ? ["right_now" as const] : []),
  ];
}

/** An interruption names the turn that the user saw, so that it cannot hit a later one. */
export function timed(queue: FollowUps, timing: FollowUpTiming) {
  return { timing, expectedTurn: timing === "right_now" ? queue.turnId : undefined };
}

/** A reply to a request has a draft of its own, so that neither is sent as the other. */
export function draftKey({ sessionId, computer }: ThreadRef, request: Card | undefined): string {
  return JSON.stringify([
    "thread",
    computer?.id ?? "local",
    sessionId,
    request && [request.id, request.createdAt, request.kind, request.allowNote],
  ]);
}

export type Delivery =
  { request: Card } | { queue: FollowUps; timing: FollowUpTiming } | { mode: SendMode };

async function answerRequest(request: Card, text: string, computer?: Computer): Promise<void> {
  // The deck may be set to leave another computer's cards out.
  const isInDeck = AppStore.getState().app?.deck.some(({ id }) => id === request.id);
  if (computer && !isInDeck)
    return answerWithUndo(request, { action: "primary", picked: [], note: text });
  if ((await answerThread(request, "reply", [], text)) === "sent") return;
  throw new Error(
    computer
      ? `This request changed. Check the latest card on ${computer.name}.`
      : "The request changed. Check the latest card.",
  );
}

async function deliver(
  { sessionId, computer }: ThreadRef,
  text: string,
  delivery: Delivery,
): Promise<unknown> {
  if ("request" in delivery) return answerRequest(delivery.request, text, computer);
  const deck = (computer ? findPeer(computer.id)?.deck : AppStore.getState().app)?.deck;
  if (deck?.some((card) => card.sessionId === sessionId && isRequest(card)))
    throw new Error("A request arrived. Review your message and send it again.");
  if ("mode" in delivery) {
    const { mode } = delivery;
    return computer
      ? computerRpc(computer, { method: "send_message", sessionId, text, mode })
      : bridge.sendMessage(sessionId, text, mode);
  }
  const action = { kind: "add", text, ...timed(delivery.queue, delivery.timing) } as const;
  return computer
    ? computerRpc(computer, { method: "follow_up", sessionId, action })
    : bridge.followUp(sessionId, action);
}

/** Resolves to whether the draft went. If not, it keeps its text and files and says why. */
export async function sendDraft(
  key: string,
  thread: ThreadRef,
  delivery: Delivery,
): Promise<boolean> {
  const { text, files, sending } = readDraft(key);
  if (sending) return false;
  editDraft(key, { error: "", sending: true });
  try {
    await deliver(thread, await uploadAttachments(thread.sessionId, text, files), delivery);
    editDraft(key, emptyDraft);
    return true;
  } catch (error) {
    editDraft(key, { error: errorText(error), sending: false });
    return false;
  }
}
