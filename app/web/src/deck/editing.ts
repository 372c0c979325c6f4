/** The store's actions that change the top card's draft without sending anything. */
import { AppStore, type AppStoreState, topCard } from "../frame/appStore";
import { isOmitField } from "./cards";
import { type AnswerDraft, canPick, picksSeveral, withPick } from "./draft";
import { deckMemory } from "./snapshots";

export function editDraft(changes: Partial<AnswerDraft>): void {
  AppStore.setState(({ ui }) => ({ ui: { ...ui, ...changes } }));
}

export function pick(id: string): void {
  const { ui } = AppStore.getState();
  const card = topCard();
  if (!card || !canPick(card, id) || (isOmitField(card, id) && ui.note.trim())) return;
  const settled = !picksSeveral(card) && { pending: null, noteError: false };
  editDraft({ picked: withPick(card, ui.picked, id), lastChoice: id, ...settled });
}

export function setNote(note: string): void {
  const { picked } = AppStore.getState().ui;
  const card = topCard();
  const kept = card && note.trim() ? picked.filter((id) => !isOmitField(card, id)) : picked;
  editDraft({ note, picked: kept.length === picked.length ? picked : kept, noteError: false });
}

export function openNote(changes?: Partial<AnswerDraft>): void {
  if (!topCard()?.allowNote) return;
  AppStore.setState(({ ui, noteFocus }) => ({
    ui: { ...ui, ...changes, noteOpen: true },
    noteFocus: noteFocus + 1,
  }));
}

/** Backs out of a pending button or an empty note. Returns whether there was anything to leave. */
export function cancel(): boolean {
  const { pending, note, noteOpen } = AppStore.getState().ui;
  if (!pending && (!noteOpen || note)) return false;
  editDraft({ pending: null, noteError: false, noteOpen: note !== "" });
  return true;
}

export const setFiles = (files: File[]) => editDraft({ files, fileError: "" });
export const setDictating = (dictating: boolean) => editDraft({ dictating });
export const choosePlan = (planEdits: boolean) => editDraft({ planEdits });

/** The user has turned to the card now on top, so keys may act on it. */
export function focusCard(): void {
  if (AppStore.getState().keysPaused) AppStore.setState({ keysPaused: false });
}

export const setIntent = (intent: AppStoreState["intent"]) => AppStore.setState({ intent });
export const setExitVelocity = (exitVelocity: number) => AppStore.setState({ exitVelocity });

export function noteFocused(focused: boolean): void {
  deckMemory.noteFocused = focused;
}

export function movingCard(sessionId: string | null): void {
  deckMemory.movingSessionId = sessionId;
}
