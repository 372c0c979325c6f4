/** Answering a card on another computer's own screen, whatever the deck shows. */
import { errorText } from "../backend/errors";
import type { Card } from "../backend/records";
import { flashNotice } from "../chats/archive";
import { editDraft, emptyDraft, readDraft } from "../composer/drafts";
import { toastLifeMs } from "../frame/appStore";
import { isUnconfirmed } from "../peers/commands";
import type { Computer } from "../peers/peerDecks";
import { remoteCard, remoteCardId } from "../peers/projection";
import { answerRemotely, type RemoteReply, undoRemotely } from "../peers/remoteAnswers";

/** The note outlives a change to its card, so that nothing typed is lost. */
export const noteKey = ({ account, id }: Computer, card: Card) =>
  JSON.stringify(["card", account, id, card.id]);

/** The state of sending belongs to one revision: an unconfirmed answer blocks only that. */
export const attemptKey = remoteCardId;

/** The user has changed the answer, which makes all but an unconfirmed failure old news. */
export function forgetFailure(computer: Computer, card: Card): void {
  const key = attemptKey(computer, card);
  if (!isUnconfirmed(readDraft(key).error)) editDraft(key, { error: "" });
}

async function undo(): Promise<void> {
  flashNotice({ message: await undoRemotely().then(() => "Answer undone.", errorText) });
}

/** Sends `reply` for a card as the page holds it, and offers to take it back. */
export async function answerWithUndo(card: Card, reply: RemoteReply): Promise<void> {
  await answerRemotely(card, reply, toastLifeMs);
  flashNotice({ message: "Answer sent", undo });
}

/** Resolves to whether the answer went. If not, the draft under `attemptKey` says why. */
export async function sendAnswer(
  computer: Computer,
  card: Card,
  reply: RemoteReply,
): Promise<boolean> {
  const key = attemptKey(computer, card);
  const { sending, error } = readDraft(key);
  if (sending || isUnconfirmed(error)) return false;
  editDraft(key, { sending: true, error: "" });
  try {
    await answerWithUndo(remoteCard(computer, card), reply);
    editDraft(key, emptyDraft);
    // A note that the card did not take stays for the revision that takes it again.
    if (reply.note) editDraft(noteKey(computer, card), emptyDraft);
    return true;
  } catch (failure) {
    editDraft(key, { sending: false, error: errorText(failure) });
    return false;
  }
}

/**
 * Whether the card offers a field for a note. A finished card whose reply cannot reach its chat
 * allows none, and offers only Done.
 */
export function takesNote({ allowNote, primary, secondary }: Card): boolean {
  return Boolean(allowNote || primary.needsNote || secondary?.some(({ needsNote }) => needsNote));
}

/** The buttons besides the skip button and the main one. */
export function otherButtons(
  { kind, secondary = [] }: Card,
  mainLabel: string,
): { id: string; label: string }[] {
  const buttons = secondary.filter(({ id }) => !(id === "deny" && kind === "permission"));
  const lacksDone =
    kind === "finished" && mainLabel !== "Done" && !buttons.some(({ id }) => id === "done");
  return lacksDone ? [...buttons, { id: "done", label: "Done" }] : buttons;
}
