/** Answering and undoing the cards of other computers. */
import type { Answer, Card } from "../backend/records";
import { answerOf, type Decision, mainDecision } from "../deck/decisions";
import { freshDraft } from "../deck/draft";
import { computerCommand } from "./commands";
import { changePeer, findPeer, isAnswerableHere, newEpoch, PeerDecks } from "./peerDecks";
import { refreshPeer } from "./polling";
import { canUndoRemotely, remoteCardId } from "./projection";

export interface RemoteReply {
  action: string;
  picked: string[];
  note?: string;
  returnAt?: string;
}

/** The answer that a card's own computer accepts for `reply`, or nothing when it would not. */
export function remoteAnswerOf(
  card: Card,
  { action, picked, note = "", returnAt }: RemoteReply,
): Answer | undefined {
  const draft = { ...freshDraft(card), picked, note: action === "done" ? "" : note.trim() };
  const isPermission = card.kind === "permission";
  const answer = (decision: Decision | string | false | undefined) =>
    typeof decision === "object" ? answerOf(card, draft, decision) : undefined;
  switch (action) {
    case "primary":
      return answer(mainDecision(card, draft, false));
    case "approve_edits":
      return answer(isPermission && card.planApproval && !draft.note && { action });
    case "skip":
      return answer(isPermission ? { action: "deny" } : { action, returnAt });
    case "done":
      return answer(card.kind === "finished" && { action });
  }
  if (action === "deny" && isPermission) return answer({ action });
  const button = card.secondary?.find(({ id }) => id === action);
  return answer(
    button && (button.needsNote ? draft.note !== "" : !(isPermission && draft.note)) && { action },
  );
}

let undoTimer: ReturnType<typeof setTimeout> | undefined;

/** Sends `reply` for a card of the page's deck; it can be undone for `undoMs`. */
export async function answerRemotely(
  { id: pageId, origin }: Card,
  reply: RemoteReply,
  undoMs: number,
): Promise<void> {
  const peer = origin && findPeer(origin.device);
  const card =
    peer?.deck &&
    [...peer.deck.deck, ...peer.deck.skipped].find(
      (each) => remoteCardId(peer.computer, each) === pageId,
    );
  if (!origin || !peer || !card) throw new Error("This card changed. Review it again.");
  if (peer.awaitingRefresh.includes(card.id))
    throw new Error("Waiting for a fresh copy of this card.");
  const { computer } = peer;
  const answer = remoteAnswerOf(card, reply);
  if (!answer || !isAnswerableHere(card, computer.id))
    throw new Error("Review the card on its original computer.");

  try {
    await computerCommand(computer, { op: "answer", answer, revision: card.revision });
    // Loads that began before the answer would bring the card back, so they are dropped.
    const held = findPeer(computer.id)?.deck;
    const others = (cards: Card[]) => cards.filter(({ id }) => id !== card.id);
    changePeer(computer.id, {
      epoch: newEpoch(),
      deck: held && { ...held, deck: others(held.deck), skipped: others(held.skipped) },
    });
    PeerDecks.setState(({ broughtBack }) => ({
      broughtBack: broughtBack.filter((id) => id !== pageId),
      lastAnswer: { origin, expired: false },
    }));
    clearTimeout(undoTimer);
    undoTimer = setTimeout(expireUndo, undoMs);
  } catch (error) {
    changePeer(computer.id, {
      epoch: newEpoch(),
      awaitingRefresh: [...peer.awaitingRefresh, card.id],
    });
    throw error;
  } finally {
    void refreshPeer(computer.id);
  }
}

function expireUndo(): void {
  PeerDecks.setState(({ lastAnswer }) => ({
    lastAnswer: lastAnswer && { ...lastAnswer, expired: true },
  }));
}

/** Whether the answer that Undo would take back went to another computer. */
export const remoteUndo = () => PeerDecks.getState().lastAnswer !== undefined;

export async function undoRemotely(): Promise<void> {
  const state = PeerDecks.getState();
  const origin = state.lastAnswer?.origin;
  const peer = origin && findPeer(origin.device);
  if (!origin || !peer || !canUndoRemotely(state)) throw new Error("Undo is no longer available.");
  expireUndo();
  try {
    await computerCommand(peer.computer, { op: "undo", cardId: origin.sourceId });
  } finally {
    void refreshPeer(origin.device);
  }
}

/** A local answer has become the one to undo. */
export function forgetRemoteAnswer(): void {
  if (remoteUndo()) PeerDecks.setState({ lastAnswer: undefined });
}

/** Shows skipped cards of other computers in the deck again. */
export function restore(cards: Card[]): void {
  if (cards.length > 0)
    PeerDecks.setState(({ broughtBack }) => ({
      broughtBack: [...broughtBack, ...cards.map(({ id }) => id)],
    }));
}
