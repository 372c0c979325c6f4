/** Takes the back end's snapshots into the store without disturbing what the user is doing. */
import { bridge } from "../backend/bridge";
import type { AppState, Card } from "../backend/records";
import { chatTitle } from "../chats/rows";
import { refreshClaudeAuth } from "../claude/signIn";
import { AppStore, type AppStoreState, topCard } from "../frame/appStore";
import { reuseUnchanged, sameData } from "../lib/data";
import { PeerDecks } from "../peers/peerDecks";
import { project, retainsCard } from "../peers/projection";
import { setupCardIds, setupFlags } from "../setup/steps";
import { hasChoices, isSetupPending } from "./cards";
import { type AnswerDraft, defaultPicks, freshDraft } from "./draft";

/** What the deck knows beyond the store, and no screen draws. */
export const deckMemory = {
  /** The last snapshot as it came, without other computers' cards. */
  raw: null as AppState | null,
  /** The card whose answer is under way; when `hidden`, it has already left the screen. */
  answering: null as { cardId: string; hidden: boolean } | null,
  /** The chat being archived, whose card may leave without pausing the keys. */
  movingSessionId: null as string | null,
  noteFocused: false,
  /** Drafts of other computers' cards that were pushed off the top, by card id. */
  keptDrafts: new Map<string, Pick<AnswerDraft, "note" | "noteOpen" | "picked" | "pending">>(),
  /**
   * Drafts of this computer's cards that left the top with words in them that were not sent from
   * here, as when another window answered the card first, by card id, until the card is back.
   */
  leftDrafts: new Map<string, AnswerDraft>(),
};

function isSameCard(old: Card | undefined, next: Card | undefined): boolean {
  const identity = (card?: Card) => [
    card?.id,
    card?.sessionId,
    card?.createdAt,
    card?.allowNote,
    card?.kind,
  ];
  return sameData(identity(old), identity(next));
}

function shownSnapshot(raw: AppState, held: AppState | null): AppState {
  const { answering } = deckMemory;
  const app = project(raw, PeerDecks.getState());
  const deck = answering?.hidden
    ? app.deck.filter((card) => card.id !== answering.cardId)
    : app.deck;
  if (!held) return { ...app, deck };
  return {
    ...app,
    deck: reuseUnchanged(held.deck, deck),
    skipped: reuseUnchanged(held.skipped, app.skipped),
    sessions: reuseUnchanged(held.sessions, app.sessions),
    settings: sameData(held.settings, app.settings) ? held.settings : app.settings,
  };
}

function leftAsExpected(old: Card): boolean {
  const { answering, movingSessionId } = deckMemory;
  return old.id === answering?.cardId || old.sessionId === movingSessionId;
}

/**
 * The user was writing on the card that left: a note they opened, words in it, or the focus in its
 * field. A reply's field, which stands open on its own, is no sign of writing while it is empty and
 * unfocused; pausing then would swallow the Z that undoes an answer given elsewhere.
 */
function leftUnderTyping(old: Card, { note, noteOpen }: AnswerDraft): boolean {
  const opened = noteOpen && !old.primary.needsNote;
  return !leftAsExpected(old) && (opened || note !== "" || deckMemory.noteFocused);
}

function forgetStaleDrafts(raw: AppState): void {
  const showsPeers = raw.settings.remoteEnabled && !isSetupPending(raw);
  for (const cardId of deckMemory.keptDrafts.keys()) {
    if (!showsPeers || !retainsCard(PeerDecks.getState(), cardId))
      deckMemory.keptDrafts.delete(cardId);
  }
  // A card that left for good, with no answer left to undo, will not come back.
  const isShown = (cardId: string) =>
    [...raw.deck, ...raw.skipped].some((card) => card.id === cardId);
  for (const cardId of deckMemory.leftDrafts.keys()) {
    if (!raw.canUndo && !isShown(cardId)) deckMemory.leftDrafts.delete(cardId);
  }
}

function forSameCard(
  old: Card | undefined,
  top: Card | undefined,
  ui: AnswerDraft,
): Partial<AppStoreState> {
  if (!old || !top || hasChoices(old) || !hasChoices(top)) return {};
  return {
    ui: { ...ui, picked: defaultPicks(top), noteOpen: ui.note !== "" || ui.pending !== null },
  };
}

function chatOf(card: Card, raw: AppState): string {
  const session = raw.sessions.find(({ id }) => id === card.sessionId);
  return card.routine?.name || chatTitle(session ?? { title: card.sessionTitle });
}

/**
 * What is typed on a card that left the deck unanswered from here stays on screen, unless the user
 * answered it in another of this computer's windows: then it was theirs to leave, and comes back
 * with the card if that answer is undone. The card's own draft, left untouched, is not kept either:
 * the core gives it back where the card leaves unanswered, and an answer from elsewhere took its
 * place.
 */
function unsentNoteAfter(
  old: Card | undefined,
  top: Card | undefined,
  ui: AnswerDraft,
  raw: AppState,
): Partial<AppStoreState> {
  const { unsentNote } = AppStore.getState();
  const isShown = (id: string) => [...raw.deck, ...raw.skipped].some((card) => card.id === id);
  const text = ui.note.trim();
  const why = old && raw.leftCards?.findLast(({ cardId }) => cardId === old.id)?.why;
  const isOwnDraft = text === old?.draft?.trim();
  if (old && !old.origin && text && !isOwnDraft && !leftAsExpected(old) && !isShown(old.id)) {
    if (why === "answeredInWindow") return {};
    const [chat, sessionId] = [chatOf(old, raw), old.sessionId];
    return { unsentNote: { cardId: old.id, chat, sessionId, text: ui.note, why } };
  }
  return unsentNote?.cardId === top?.id ? { unsentNote: null } : {};
}

function forNewCard(
  old: Card | undefined,
  top: Card | undefined,
  ui: AnswerDraft,
): Partial<AppStoreState> {
  const { note, noteOpen, picked, pending } = ui;
  if (old?.origin && note) deckMemory.keptDrafts.set(old.id, { note, noteOpen, picked, pending });
  if (old && !old.origin && note.trim() && !leftAsExpected(old))
    deckMemory.leftDrafts.set(old.id, ui);
  const kept = top && (deckMemory.keptDrafts.get(top.id) ?? deckMemory.leftDrafts.get(top.id));
  if (top) deckMemory.keptDrafts.delete(top.id);
  if (top) deckMemory.leftDrafts.delete(top.id);
  const paused = old && leftUnderTyping(old, ui) && { keysPaused: true, noteFocus: 0 };
  return { ui: { ...freshDraft(top), ...kept }, intent: null, ...paused };
}

/** Lets go of the words of a card that left, once the user has taken them. */
export function dismissUnsentNote(): void {
  AppStore.setState({ unsentNote: null });
}

export function receive(raw: AppState): void {
  deckMemory.raw = raw;
  const state = AppStore.getState();
  const app = shownSnapshot(raw, state.app);
  const [old, top] = [topCard(state), app.deck[0]];
  const sameCard = isSameCard(old, top);

  AppStore.setState({
    app,
    toast: app.canUndo || state.toast?.noUndo ? state.toast : null,
    ...setupFlags(state, app),
    ...(sameCard ? {} : unsentNoteAfter(old, top, state.ui, raw)),
    ...(sameCard ? forSameCard : forNewCard)(old, top, state.ui),
  });
  forgetStaleDrafts(raw);
  if (!sameCard && top?.id === setupCardIds.summaries) void refreshClaudeAuth(true);
}

/** Draws the last snapshot again, after a change to what is shown of it. */
export function receiveAgain(): void {
  if (deckMemory.raw) receive(deckMemory.raw);
}

/** Keeps the store in step with the back end until the returned function is called. */
export function init(): () => void {
  let wantsFirst = true;
  const stopEvents = bridge.onStateChanged((app) => {
    wantsFirst = false;
    receive(app);
  });
  const stopPeers = PeerDecks.subscribe(receiveAgain);
  void bridge.getState().then((app) => wantsFirst && receive(app));
  return () => {
    wantsFirst = false;
    stopEvents();
    stopPeers();
  };
}
