/** What the set-up cards do beyond being answered, and how far set-up has come. */
import { bridge } from "../backend/bridge";
import { ignore } from "../backend/errors";
import type { AppState, Card, RemoteStatus } from "../backend/records";
import { attemptOf, cancelClaudeSignIn, nextSignInStep, refreshClaudeAuth } from "../claude/signIn";
import { isSetup } from "../deck/cards";
import { AppStore, type AppStoreState, topCard } from "../frame/appStore";

export const setupCardIds = {
  connect: "setup-connect",
  notify: "setup-notify",
  phone: "setup-phone",
  summaries: "setup-claude-summaries",
  close: "setup-close",
  result: "setup-result",
} as const;

/** Followed by an agent's id, names the card that connects that agent alone. */
export const agentSetupPrefix = "setup-agent-";

/** The set-up flags after `app` arrives. */
export function setupFlags(state: AppStoreState, app: AppState): Partial<AppStoreState> {
  const cardsLeft = app.deck.filter(isSetup).length;
  const done = app.settings.setupDone;
  const setupSeen = state.setupSeen || cardsLeft > 0 || (done && state.phoneOnlySetup);
  return {
    setupSeen,
    setupTotal: cardsLeft === 0 ? 0 : Math.max(state.setupTotal, cardsLeft),
    setupJustDone:
      state.setupJustDone || (setupSeen && done && state.app?.settings.setupDone === false),
    phoneOnlySetup: state.phoneOnlySetup && !app.deck.some(({ id }) => id === setupCardIds.result),
    phonePairing: state.phonePairing && app.deck[0]?.id === setupCardIds.phone,
  };
}

export function pairedPhones({ enabled, state, devices }: RemoteStatus) {
  if (!enabled || state === "off" || state === "revoked") return [];
  return devices.filter((device) => device.kind === "phone" && !device.me);
}

export function openPhonePairing(): void {
  if (topCard()?.id === setupCardIds.phone) AppStore.setState({ phonePairing: true });
}

/** What the notifications' card says while the desktop starts its notification service. */
export const notificationWaitText = "Waiting for the notification service…";

/**
 * The desktop may start its notification service only as the first one comes, which takes up to
 * a minute, and the card says so meanwhile. A second press while it waits does nothing.
 */
async function showFirstNotification(card: Card): Promise<boolean> {
  if (AppStore.getState().setupStepRunning === card.id) return false;
  AppStore.setState({ setupStepRunning: card.id });
  try {
    await bridge.firstNotification().catch(ignore);
  } finally {
    AppStore.setState({ setupStepRunning: null });
  }
  return true;
}

/** Does a set-up card's own work. Resolves to whether the card should now be answered. */
export async function runSetupStep(card: Card): Promise<boolean> {
  if (card.id === setupCardIds.phone) {
    // The card is answered once a phone has been approved.
    openPhonePairing();
    return false;
  }
  if (card.id === setupCardIds.notify) return showFirstNotification(card);
  if (card.id !== setupCardIds.summaries) return true;

  if (!AppStore.getState().claudeAuth) await refreshClaudeAuth(true);
  const step = nextSignInStep(AppStore.getState().claudeAuth);
  await step.run?.();
  return step.done;
}

let phoneOnlyWasSkipped = false;

/**
 * Without a phone there is no phone-only set-up; a skipped sign-in ends the one that the step
 * began, which would otherwise wait for the browser unseen.
 */
export function skipSetupStep(card: Card): void {
  if (card.id === setupCardIds.summaries && attemptOf(AppStore.getState().claudeAuth) === "waiting")
    void cancelClaudeSignIn();
  if (card.id !== setupCardIds.phone) return;
  phoneOnlyWasSkipped = AppStore.getState().phoneOnlySetup;
  AppStore.setState({ phoneOnlySetup: false });
}

/** Takes phone-only set-up up again when its skipped phone card is back on top. */
export function resumePhoneOnly(): void {
  if (!phoneOnlyWasSkipped || topCard()?.id !== setupCardIds.phone) return;
  phoneOnlyWasSkipped = false;
  AppStore.setState({ phoneOnlySetup: true });
}
