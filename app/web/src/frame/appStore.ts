/** The back end's snapshot and the state of answering it. The actions live with their screens. */
import { createStore, useStore } from "zustand";
import type { AppState, Card, CardLeaving, ClaudeAuth } from "../backend/records";
import { type AnswerDraft, freshDraft } from "../deck/draft";
import { useBatched } from "../lib/hooks";

export const toastLifeMs = 5000;

export interface Toast {
  id: number;
  text: string;
  project?: string;
  noUndo?: boolean;
}

export interface AppStoreState {
  /** Null until the first snapshot arrives. */
  app: AppState | null;
  /** The answer being put together for the top card. */
  ui: AnswerDraft;
  toast: Toast | null;
  /** Where the last card flew, and how fast it was thrown. */
  exit: "left" | "right";
  exitVelocity: number;
  /** An answer, undo or upload is under way. */
  busy: boolean;
  /** The button that releasing the dragged card would press. */
  intent: "primary" | "skip" | null;
  /** The top card changed under the user's typing, so keys must not answer the new one. */
  keysPaused: boolean;
  /** Goes up whenever the note field should take focus. */
  noteFocus: number;
  /**
   * What the user was typing on a card that left the deck meanwhile, answered elsewhere unless
   * `why` says otherwise: it stays on screen, saying so, until the user lets it go or the card
   * comes back.
   */
  unsentNote: UnsentNote | null;

  setupTotal: number;
  setupSeen: boolean;
  setupJustDone: boolean;
  phoneOnlySetup: boolean;
  phonePairing: boolean;
  /** The set-up card whose own work is under way, as the first notification is shown. */
  setupStepRunning: string | null;
  claudeAuth: ClaudeAuth | null;
  claudeAuthError: string;
}

export interface UnsentNote {
  cardId: string;
  /** The chat of that card, as its header named it. */
  chat: string;
  sessionId?: string;
  text: string;
  why?: Exclude<CardLeaving, "answeredInWindow">;
}

export const AppStore = createStore<AppStoreState>(() => ({
  app: null,
  ui: freshDraft(undefined),
  toast: null,
  exit: "right",
  exitVelocity: 0,
  busy: false,
  intent: null,
  keysPaused: false,
  noteFocus: 0,
  unsentNote: null,
  setupTotal: 0,
  setupSeen: false,
  setupJustDone: false,
  phoneOnlySetup: false,
  phonePairing: false,
  setupStepRunning: null,
  claudeAuth: null,
  claudeAuthError: "",
}));

export function useApp<Selected>(select: (state: AppStoreState) => Selected): Selected {
  return useStore(AppStore, select);
}

export function topCard(
  { app }: Pick<AppStoreState, "app"> = AppStore.getState(),
): Card | undefined {
  return app?.deck[0];
}

/** The live chat with this id, of any computer. */
export function useSession(id: string | undefined) {
  return useApp(({ app }) =>
    id === undefined ? undefined : app?.sessions.find((session) => session.id === id),
  );
}

let lastToastId = 0;

export function showToast(toast: Omit<Toast, "id">): void {
  const id = ++lastToastId;
  AppStore.setState({ toast: { id, ...toast } });
  setTimeout(() => AppStore.getState().toast?.id === id && dismissToast(), toastLifeMs);
}

/** A toast without Undo. */
export const showNotice = (text: string) => showToast({ text, noUndo: true });
export const dismissToast = () => AppStore.setState({ toast: null });

const burstMs = 150;

/** Changes once for each burst of snapshots: the cue to read again what they do not hold. */
export function useSnapshotCue(): unknown {
  return useBatched(
    useApp(({ app }) => app),
    burstMs,
  );
}
