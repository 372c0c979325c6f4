/** The answer being put together for a card. */
import type { Card } from "../backend/records";
import { hasActions, isOmitField } from "./cards";

export interface AnswerDraft {
  cardId?: string;
  /** Option or action ids, in the order they were picked. */
  picked: string[];
  lastChoice?: string;
  note: string;
  noteOpen: boolean;
  files: File[];
  fileError: string;
  dictating: boolean;
  /** The secondary button that waits for its note. */
  pending: string | null;
  /** The user was sent to the note once; the next empty attempt is an error. */
  nudged: boolean;
  noteError: boolean;
  planEdits: boolean;
}

export function defaultPicks(card: Card): string[] {
  if (card.kind === "question") return [];
  if (card.actions?.length)
    return card.actions.filter((action) => action.on).map((action) => action.id);
  const suggested = (card.options ?? [])
    .filter((option) => option.suggested && !option.disabled)
    .map((option) => option.id);
  return card.multi ? suggested : suggested.slice(0, 1);
}

/** A card starts with what was written in an answer to it that was taken back, on any surface. */
export function freshDraft(card: Card | undefined): AnswerDraft {
  const note = (card?.allowNote && card.draft) || "";
  return {
    cardId: card?.id,
    picked: card ? defaultPicks(card) : [],
    note,
    noteOpen: Boolean(card?.primary.needsNote || note),
    files: [],
    fileError: "",
    dictating: false,
    pending: null,
    nudged: false,
    noteError: false,
    planEdits: false,
  };
}

export const picksSeveral = (card: Card) => Boolean(card.multi) || hasActions(card);

export function canPick(card: Card, id: string): boolean {
  return Boolean(
    card.actions?.some((action) => action.id === id) ||
    card.options?.some((option) => option.id === id && !option.disabled),
  );
}

/** The picks after the user chose `id`. */
export function withPick(card: Card, picked: string[], id: string): string[] {
  if (!picksSeveral(card)) return [id];
  if (picked.includes(id)) return picked.filter((other) => other !== id);
  return isOmitField(card, id)
    ? [id]
    : [...picked.filter((other) => !isOmitField(card, other)), id];
}
