/** What the user's gesture on a card means, as functions of the card and its draft. */
import type { Answer, Card } from "../backend/records";
import { sameData } from "../lib/data";
import {
  firstPicked,
  fixedText,
  hasActions,
  hasChoices,
  hasOptions,
  isOmitField,
  isRequest,
  needsPick,
} from "./cards";
import { type AnswerDraft, canPick } from "./draft";
import { actionLabel, actionsReply, mainLabel } from "./labels";

export interface Decision {
  action: string;
  /** Sent in place of the draft's note. */
  text?: string;
  /** Names the answer in the toast. */
  label?: string;
  returnAt?: string;
}

/** What the main button does: an answer, or the reason why there is none yet. */
export function mainDecision(
  card: Card,
  draft: AnswerDraft,
  fromButton: boolean,
): Decision | "needs note" | "needs pick" {
  const hasNote = draft.note.trim() !== "";
  const { picked } = draft;
  if (card.kind === "permission" && hasNote) return { action: "deny" };
  // Letting the agent edit unasked takes a deliberate click, never a key or a swipe.
  if (card.planApproval && draft.planEdits && fromButton) return { action: "approve_edits" };
  if (needsPick(card) && picked.length === 0) return "needs pick";
  if (hasNote) return { action: "primary" };
  if (hasActions(card))
    return {
      action: "primary",
      text: actionsReply(card, picked),
      label: actionLabel(card, picked),
    };
  if (card.kind === "finished" && hasOptions(card)) {
    const choice = firstPicked(card, picked);
    return choice ? { action: "primary", text: choice.send || choice.label } : "needs pick";
  }
  if (fixedText(card))
    return { action: "primary", text: fixedText(card), label: card.primary.label };
  if (card.primary.needsNote || (card.kind === "question" && picked.length === 0))
    return "needs note";
  return { action: card.kind === "finished" && !card.routine?.failed ? "done" : "primary" };
}

export function answerOf(
  card: Card,
  draft: AnswerDraft,
  { action, text, returnAt }: Decision,
): Answer {
  const answer: Answer = { cardId: card.id, action };
  const note = text ?? draft.note.trim();
  if (action === "skip") return returnAt ? { ...answer, returnAt } : answer;
  if (action === "primary" && hasChoices(card)) answer.optionIds = draft.picked;
  if (note) answer.note = note;
  return answer;
}

export const isRefusal = (card: Card, action: string) =>
  action === "skip" || (action === "deny" && card.kind === "permission");

export function toastText(card: Card, draft: AnswerDraft, decision: Decision): string {
  const { action, note } = answerOf(card, draft, decision);
  const button = mainLabel(card, draft);
  if (action === "skip") return "Put off for later";
  if (isRefusal(card, action)) return "Denied";
  if (action === "approve_edits") return "Approved";
  if (action === "done" || (action === "primary" && button === "Done" && !note)) return "Done";
  return `Sent: ${decision.label ?? note ?? button.replace(/^Send: /, "")}`;
}

/** Whether two records ask the user the same thing. */
export function isSameRequest(a: Card, b: Card): boolean {
  const asked = (card: Card) => [
    card.id,
    card.sessionId,
    card.createdAt,
    card.kind,
    card.agent,
    card.origin,
    card.title,
    card.body,
    card.detail?.text,
    Boolean(card.planApproval),
    card.edits,
    card.options,
    card.primary,
  ];
  return sameData(asked(a), asked(b));
}

/** The action for an answer given inside a chat, or nothing when the card does not take it. */
export function threadAction(
  card: Card,
  asked: string,
  optionIds: string[],
  note: string,
): string | undefined {
  if (!isRequest(card) || !card.sessionId) return undefined;
  if (note ? !card.allowNote : asked === "reply") return undefined;
  const several = optionIds.length > 1;
  if (new Set(optionIds).size < optionIds.length || (several && !card.multi)) return undefined;
  if (!optionIds.every((id) => canPick(card, id) && !(isOmitField(card, id) && (several || note))))
    return undefined;

  if (card.kind === "question")
    return (asked === "primary" || asked === "reply") && (note || optionIds.length > 0)
      ? "primary"
      : undefined;
  if (asked === "deny" || asked === "reply") return "deny";
  return !note && (asked === "primary" || (asked === "approve_edits" && card.planApproval))
    ? asked
    : undefined;
}
