const countWords = "No One Two Three Four Five Six Seven Eight Nine Ten Eleven Twelve".split(" ");

export function countWord(count: number): string {
  return countWords[count] ?? String(count);
}

export function plural(count: number, one: string, many = `${one}s`): string {
  return count === 1 ? one : many;
}

/** "1 card", "3 cards". */
export function counted(count: number, one: string): string {
  return `${count} ${plural(count, one)}`;
}

/** "a, b or c". */
export function listJoin(items: string[], word = "or"): string {
  return items.length < 2
    ? items.join("")
    : `${items.slice(0, -1).join(", ")} ${word} ${items.at(-1)}`;
}

/** The parts that say something, with a middle dot between them. */
export function dotted(...parts: (string | false | null | undefined)[]): string {
  return parts.filter(Boolean).join(" · ");
}

export function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** Quotation marks of every kind that text may stand in: straight, typographic, angle, corner. */
export const quotationMarks = "\"'«»‘’‚‛“”„‟‹›「」『』〝〞〟＂＇";

/** `text` without any of `characters` at its start. */
export function withoutLeading(text: string, characters: string): string {
  let start = 0;
  while (start < text.length && characters.includes(text[start]!)) start++;
  return text.slice(start);
}

/** `text` without any of `characters` at its end. Linear, unlike a pattern anchored there. */
export function withoutTrailing(text: string, characters: string): string {
  let end = text.length;
  while (end > 0 && characters.includes(text[end - 1]!)) end--;
  return text.slice(0, end);
}
