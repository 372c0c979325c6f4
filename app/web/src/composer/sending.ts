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
import { answerThread } from "../deck/answering";
import { isRequest } from "../deck/cards";
import { AppStore } from "../frame/appStore";
import { uploadAttachments } from "../input/attachments";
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
export function draftKey(sessionId: string, request: Card | undefined): string {
  return JSON.stringify([
    "thread",
    "local",
    sessionId,
    request && [request.id, request.createdAt, request.kind, request.allowNote],
  ]);
}

export type Delivery =
  { request: Card } | { queue: FollowUps; timing: FollowUpTiming } | { mode: SendMode };

async function deliver(sessionId: string, text: string, delivery: Delivery): Promise<unknown> {
  if ("request" in delivery) {
    if ((await answerThread(delivery.request, "reply", [], text)) === "sent") return;
    throw new Error("The request changed. Check the latest card.");
  }
  if (
    AppStore.getState().app?.deck.some((card) => card.sessionId === sessionId && isRequest(card))
  ) {
    throw new Error("A request arrived. Review your message and send it again.");
  }
  return "queue" in delivery
    ? bridge.followUp(sessionId, { kind: "add", text, ...timed(delivery.queue, delivery.timing) })
    : bridge.sendMessage(sessionId, text, delivery.mode);
}

/** Resolves to whether the draft went. If not, it keeps its text and files and says why. */
export async function sendDraft(
  key: string,
  sessionId: string,
  delivery: Delivery,
): Promise<boolean> {
  const { text, files, sending } = readDraft(key);
  if (sending) return false;
  editDraft(key, { error: "", sending: true });
  try {
    await deliver(sessionId, await uploadAttachments(sessionId, text, files), delivery);
    editDraft(key, emptyDraft);
    return true;
  } catch (error) {
    editDraft(key, { error: errorText(error), sending: false });
    return false;
  }
}
