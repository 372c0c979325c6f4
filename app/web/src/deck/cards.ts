/** What a card is and asks for, read from its record. */
import type { AppState, Card, CardOption } from "../backend/records";
import { unitBoundary } from "../lib/characters";

/** The option of an Antigravity question that leaves its field out; it excludes all else. */
const omitFieldId = "agy-omit-field";

export const hasOptions = (card: Card) => Boolean(card.options?.length);
export const hasActions = (card: Card) => Boolean(card.actions?.length);
export const hasChoices = (card: Card) => hasOptions(card) || hasActions(card);
export const isSetup = (card: Card) => card.kind === "setup";

/** An agent waits for this card's answer. */
export const isRequest = (card: Card) => card.kind === "permission" || card.kind === "question";

/** The card stands for something an agent did, unlike a plain brief or a set-up step. */
export const isWork = (card: Card) =>
  card.routine !== undefined || (card.kind !== "brief" && !isSetup(card));

/** The text that the main button sends when nothing is typed. */
export const fixedText = (card: Card) => card.primary.send || card.sends || undefined;

/** A finished card that still wants something of the user. */
export function asksSomething(card: Card): boolean {
  return (
    card.kind === "finished" &&
    Boolean(
      hasChoices(card) || fixedText(card) || card.primary.needsNote || card.level === "needs_you",
    )
  );
}

const isAntigravityQuestion = (card: Card) =>
  card.kind === "question" && card.agent === "antigravity";

/** A question that can only be answered by picking. */
export const needsPick = (card: Card) =>
  isAntigravityQuestion(card) && hasOptions(card) && !card.allowNote;

export const isOmitField = (card: Card, id: string) =>
  id === omitFieldId && isAntigravityQuestion(card);

export function takesFiles(card: Card): card is Card & { sessionId: string } {
  return !card.origin && card.sessionId !== undefined && card.allowNote && !card.routine?.failed;
}

export function firstPicked(card: Card, picked: string[]): CardOption | undefined {
  return card.options?.find((option) => option.id === picked[0]);
}

export function isSetupPending(app: AppState): boolean {
  return !app.settings.setupDone || app.deck.some(isSetup);
}

export interface Suggestions {
  label: "Suggested replies" | "Next";
  /** Stands before replies that are an alternative to the main button. */
  lead?: string;
  replies: { key: number; text: string }[];
}

/** The ready-made replies in a card's footer, each with its digit key. */
export function suggestionsOf(card: Card): Suggestions | undefined {
  if (hasChoices(card)) return undefined;
  const keyed = (texts: string[], first: number) =>
    texts.slice(0, 4 - first).map((text, at) => ({ key: first + at, text }));
  const sendsText = fixedText(card) !== undefined;
  if (card.replies?.length) {
    return sendsText
      ? { label: "Suggested replies", lead: "Or answer", replies: keyed(card.replies, 2) }
      : { label: "Suggested replies", replies: keyed(card.replies, 1) };
  }
  const offersNext = card.kind === "finished" && !sendsText && !card.primary.needsNote;
  return offersNext && card.next?.length
    ? { label: "Next", lead: "Next", replies: keyed(card.next, 1) }
    : undefined;
}

const longTitleLength = 72;

export function isCuttableTitle(card: Card): boolean {
  return (
    card.kind === "finished" && card.title.length > longTitleLength && !/[?…]$/.test(card.title)
  );
}

/** Splits a long title near `length`, at a blank where there is one. */
export function cutTitle(title: string, length: number): { head: string; rest?: string } {
  if (title.length <= length) return { head: title };
  const blank = title.lastIndexOf(" ", length);
  const end = blank > length / 2 ? blank : unitBoundary(title, length);
  return {
    head: `${title.slice(0, end).replace(/[\s.,;:!—–-]+$/, "")}…`,
    rest: `…${title.slice(end).trimStart()}`,
  };
}
