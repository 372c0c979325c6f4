/** The words on a card's buttons, and those sent for picked actions. */
import type { ActionItem, Card } from "../backend/records";
import { dotted, listJoin, plural } from "../lib/words";
import { isAgentId } from "../ui/marks";
import { firstPicked, fixedText, hasActions, hasOptions, isWork, needsPick } from "./cards";
import type { AnswerDraft } from "./draft";

const fixedTextLabelMaxLength = 16;
const unitsWithoutPlural = /^(.{1,2}|[A-Z]+|[KMGT]iB|min|hrs|sec)$/;

function readAmount(text = "") {
  const [, number, space = "", unit] = /^(\d+(?:\.\d+)?)( ?)([\p{L}%$]+)$/u.exec(text.trim()) ?? [];
  if (unit === undefined) return undefined;
  const counts = !unitsWithoutPlural.test(unit);
  return { value: Number(number), space, counts, unit: counts ? unit.replace(/s$/i, "") : unit };
}

/** "5 GB", when every action has an amount and all are in one unit. */
function totalAmount(actions: ActionItem[]): string | undefined {
  const amounts = actions.map((action) => readAmount(action.amount));
  const [first] = amounts;
  if (!first) return undefined;
  const comparable = (unit: string) => (first.counts ? unit.toLowerCase() : unit);
  let sum = 0;
  for (const amount of amounts) {
    if (!amount || comparable(amount.unit) !== comparable(first.unit)) return undefined;
    sum += amount.value;
  }
  sum = Math.round(sum * 100) / 100;
  return `${sum}${first.unit === "%" ? "" : first.space}${first.counts ? plural(sum, first.unit) : first.unit}`;
}

/** "Delete 2 of 3 · 5 GB". */
export function actionLabel({ actions = [], actionVerb }: Card, picked: string[]): string {
  const chosen = actions.filter((action) => picked.includes(action.id));
  if (chosen.length === 0) return "None of these";
  const share =
    chosen.length === actions.length
      ? `all ${actions.length}`
      : `${chosen.length} of ${actions.length}`;
  return dotted(`${actionVerb || "Do"} ${share}`, totalAmount(chosen));
}

/** What the agent is told about the picked actions. */
export function actionsReply({ actions = [] }: Card, picked: string[]): string {
  const list = (wanted: boolean) =>
    listJoin(
      actions
        .filter((action) => picked.includes(action.id) === wanted)
        .map((action) => `"${action.label.replaceAll('"', "'")}"`),
      "and",
    );
  const [chosen, others] = [list(true), list(false)];
  if (!chosen) return "No, none of these for now.";
  return others ? `Yes: do ${chosen}. Skip ${others} for now.` : `Yes: do ${chosen}.`;
}

function labelWithoutPick(card: Card, hasNote: boolean): string {
  if (needsPick(card)) return card.multi ? "Pick options" : "Pick one";
  if (card.kind === "question") return hasNote ? "Send" : "Reply";
  return card.kind === "finished" && hasOptions(card) ? "Pick one" : card.primary.label;
}

export function mainLabel(card: Card, { picked, note, files, pending }: AnswerDraft): string {
  const hasNote = note.trim() !== "";
  const isPermission = card.kind === "permission";
  if (files.length > 0) return isPermission ? "Deny and send" : "Send";
  if (pending === "reply" || (card.kind === "finished" && card.allowNote && hasNote)) return "Send";
  if (isPermission && hasNote && !pending) return "Deny and send";
  const pendingButton = card.secondary?.find((button) => button.id === pending);
  if (pendingButton) return pendingButton.label;
  if (hasActions(card)) return actionLabel(card, picked);
  if (fixedText(card))
    return hasNote || card.primary.label.length > fixedTextLabelMaxLength
      ? "Send"
      : card.primary.label;

  const choice = firstPicked(card, picked);
  if (!choice) return labelWithoutPick(card, hasNote);
  if (card.multi)
    return card.options?.every((option) => isAgentId(option.id))
      ? `Connect ${picked.length}`
      : card.primary.label;
  return card.kind === "question" || card.kind === "finished"
    ? `Send: ${choice.label}`
    : choice.label;
}

/** Whether skipping the card offers a time to bring it back. */
export const canPutOff = (card: Card) => card.kind !== "permission" && isWork(card);

export function skipLabel(card: Card): string {
  if (card.planApproval) return "Keep planning";
  if (card.kind === "permission") return "Deny";
  return canPutOff(card) ? "Later" : "Not now";
}

export function notePlaceholder(card: Card, pending: string | null): string {
  if (pending) return "Write your note, then press Enter";
  if (card.kind === "question") return "Or type your own answer";
  if (card.primary.needsNote) return "Type your reply";
  if (fixedText(card)) return "Or type your answer";
  if (card.kind === "finished") return "Or type what it should do";
  return card.kind === "permission" ? "Or tell it what to do instead" : "Say why (optional)";
}
