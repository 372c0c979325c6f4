/** The store's actions that answer cards and take answers back. */
import { bridge } from "../backend/bridge";
import { errorText } from "../backend/errors";
import type { Answer, Card } from "../backend/records";
import {
  AppStore,
  type AppStoreState,
  dismissToast,
  showNotice,
  showToast,
  toastLifeMs,
  topCard,
} from "../frame/appStore";
import { uploadAttachments } from "../input/attachments";
import {
  answerRemotely,
  forgetRemoteAnswer,
  remoteUndo,
  restore,
  undoRemotely,
} from "../peers/remoteAnswers";
import { resumePhoneOnly, runSetupStep, setupCardIds, skipSetupStep } from "../setup/steps";
import { fixedText, hasChoices, isSetup, isWork, suggestionsOf, takesFiles } from "./cards";
import {
  answerOf,
  type Decision,
  isRefusal,
  isSameRequest,
  mainDecision,
  threadAction,
  toastText,
} from "./decisions";
import { type AnswerDraft, freshDraft } from "./draft";
import { editDraft, openNote, pick } from "./editing";
import { deckMemory, receive, receiveAgain } from "./snapshots";

export type Outcome = "sent" | "blocked" | "none";

/** A second press this soon was meant for the card before, and must not allow a risky command. */
const riskyGuardMs = 260;
const allowingActions = ["primary", "session", "always"];

let lastFromTop = { cardId: "", at: -Infinity };

/** The top card, when the user may answer it now. */
function answerable(): Card | undefined {
  const { busy, ui } = AppStore.getState();
  return busy || ui.dictating ? undefined : topCard();
}

const hasFiles = () => AppStore.getState().ui.files.length > 0;

async function whileBusy<Result>(work: () => Promise<Result>): Promise<Result> {
  AppStore.setState({ busy: true });
  try {
    return await work();
  } finally {
    AppStore.setState({ busy: false });
  }
}

async function deliverLocally(card: Card, answer: Answer): Promise<Outcome> {
  const app = await bridge.answer(answer);
  forgetRemoteAnswer();
  deckMemory.answering = { cardId: card.id, hidden: false };
  receive(app);
  return app.deck.some(({ id }) => id === card.id) ? "blocked" : "sent";
}

async function deliverRemotely(
  card: Card,
  draft: AnswerDraft,
  { action, note, returnAt }: Answer,
): Promise<Outcome> {
  await answerRemotely(card, { action, picked: draft.picked, note, returnAt }, toastLifeMs);
  deckMemory.keptDrafts.delete(card.id);
  return "sent";
}

function announce(card: Card, draft: AnswerDraft, decision: Decision): void {
  const { app } = AppStore.getState();
  if (!isWork(card)) return;
  const project = card.origin
    ? card.computerLabel
    : (app?.sessions.find(({ id }) => id === card.sessionId)?.project ?? card.project);
  showToast({ text: toastText(card, draft, decision), project, noUndo: !app?.canUndo });
}

/** Sends an answer. With `hidden` the card leaves before the back end has replied. */
async function deliver(
  card: Card,
  draft: AnswerDraft,
  decision: Decision,
  hidden: boolean,
): Promise<Outcome> {
  const answer = answerOf(card, draft, decision);
  deckMemory.answering = { cardId: card.id, hidden };
  AppStore.setState({ exit: isRefusal(card, answer.action) ? "left" : "right", keysPaused: false });
  try {
    const outcome = await whileBusy(() => {
      if (hidden) receiveAgain();
      return card.origin ? deliverRemotely(card, draft, answer) : deliverLocally(card, answer);
    });
    if (outcome === "sent") announce(card, draft, decision);
    return outcome;
  } finally {
    deckMemory.answering = null;
  }
}

/** Answers the top card. One that does not get through comes back with its draft. */
async function send(card: Card, decision: Decision): Promise<Outcome> {
  const tooSoon =
    lastFromTop.cardId !== card.id && performance.now() - lastFromTop.at < riskyGuardMs;
  if (card.primary.risky && allowingActions.includes(decision.action) && tooSoon) return "none";
  lastFromTop = { cardId: card.id, at: performance.now() };

  const draft = AppStore.getState().ui;
  const outcome = await deliver(card, draft, decision, !card.origin).catch((error): Outcome => {
    receiveAgain();
    showNotice(errorText(error));
    return "blocked";
  });
  if (outcome === "blocked" && !card.origin) keepDraft(card, draft);
  return outcome;
}

/**
 * What the user wrote for an answer that did not get through stays with its card: on screen while
 * the card is on top, or else until it is back there, as when another window answered it first and
 * that answer is undone.
 */
function keepDraft(card: Card, draft: AnswerDraft): void {
  if (topCard()?.id === card.id) AppStore.setState({ ui: draft });
  else if (draft.note.trim()) deckMemory.leftDrafts.set(card.id, draft);
}

async function sendWithFiles(card: Card): Promise<Outcome> {
  if (card.origin) editDraft({ fileError: "Add files on the original computer." });
  if (!takesFiles(card)) return "blocked";
  const draft = AppStore.getState().ui;
  const isCurrent = () => AppStore.getState().ui === draft;
  try {
    const text = await whileBusy(() => uploadAttachments(card.sessionId, draft.note, draft.files));
    if (!isCurrent()) return "blocked";
    return await send(card, {
      action: card.kind === "permission" ? "deny" : "primary",
      text,
      label: "Message with files",
    });
  } catch (error) {
    if (isCurrent()) editDraft({ fileError: errorText(error) });
    return "blocked";
  }
}

/** Does the top card's main action. */
export async function main(fromButton = false): Promise<Outcome> {
  const card = answerable();
  if (!card) return "none";
  if (isSetup(card) && !((await runSetupStep(card)) && answerable()?.id === card.id))
    return "blocked";

  const { ui } = AppStore.getState();
  if (hasFiles()) return sendWithFiles(card);
  if (ui.pending) return secondary(ui.pending);
  const decision = mainDecision(card, ui, fromButton);
  if (decision === "needs note") openNote({ nudged: true, noteError: ui.nudged });
  return typeof decision === "string" ? "blocked" : send(card, decision);
}

/** Denies a permission; puts any other card off, until `returnAt` if given. */
export async function skip(returnAt?: string): Promise<Outcome> {
  const card = answerable();
  if (!card || hasFiles()) return "none";
  if (card.kind === "permission") return send(card, { action: "deny" });
  skipSetupStep(card);
  const outcome = await send(card, { action: "skip", returnAt });
  resumePhoneOnly();
  return outcome;
}

export async function secondary(id: string): Promise<Outcome> {
  const card = answerable();
  const button = card?.secondary?.find((each) => each.id === id);
  if (!card || !button || hasFiles()) return "none";
  if (!button.needsNote) return send(card, { action: id, label: button.label });
  const { note, pending } = AppStore.getState().ui;
  if (note.trim()) return send(card, { action: id });
  openNote({ pending: id, noteError: pending === id });
  return "blocked";
}

export async function sendReply(text: string): Promise<Outcome> {
  const card = answerable();
  return card && !hasFiles() ? send(card, { action: "primary", text }) : "none";
}

/** The digit key `index + 1`. */
export async function pickIndex(index: number): Promise<void> {
  const card = topCard();
  if (!card) return;
  const choice = card.actions?.[index] ?? card.options?.[index];
  const reply = suggestionsOf(card)?.replies.find(({ key }) => key === index + 1);
  if (choice) pick(choice.id);
  else if (reply) await sendReply(reply.text);
  else if (index === 0 && fixedText(card) && !hasChoices(card)) await main();
}

/** Answers a request from inside its chat, provided that the deck still asks the same. */
export async function answerThread(
  card: Card,
  asked: string,
  optionIds: string[] = [],
  text = "",
): Promise<Outcome> {
  const { app, busy } = AppStore.getState();
  const current = app?.deck.find((held) => isSameRequest(held, card));
  const note = text.trim();
  const action = current && threadAction(current, asked, optionIds, note);
  if (busy || !current || !action) return "blocked";
  return deliver(current, { ...freshDraft(current), picked: optionIds, note }, { action }, false);
}

/** The card comes back with what its answer said as its draft, wherever that answer was given. */
async function undoLocally(): Promise<void> {
  receive(await bridge.undo());
  resumePhoneOnly();
}

/** Whether the last answer can be taken back now, busy aside: a toast without Undo says not. */
export const undoHolds = ({ app, toast }: AppStoreState): boolean =>
  Boolean(app?.canUndo) && !toast?.noUndo;

export async function undo(): Promise<void> {
  const state = AppStore.getState();
  if (state.busy || !undoHolds(state)) return;
  dismissToast();
  await whileBusy(remoteUndo() ? undoRemotely : undoLocally).catch((error) =>
    showNotice(errorText(error)),
  );
}

export async function returnSkipped(): Promise<void> {
  const skipped = AppStore.getState().app?.skipped ?? [];
  restore(skipped.filter((card) => card.origin));
  if (skipped.some((card) => !card.origin)) receive(await bridge.returnSkipped());
}

/** Answers the set-up's phone card, whose work was the pairing that has just succeeded. */
export async function finishPhoneStep(): Promise<void> {
  const card = topCard();
  if (card?.id === setupCardIds.phone) await send(card, { action: "primary" });
  AppStore.setState({ phonePairing: false });
}
