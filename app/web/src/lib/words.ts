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

/**
 * Whether the character is a quotation mark: one of Unicode's (its Quotation_Mark property and the
 * initial and final quote punctuation), or one of the ornaments that Dingbats draws as quotes.
 */
export const isQuotationMark = (character: string) =>
  /^[\p{Quotation_Mark}\p{Pi}\p{Pf}\u275B-\u2760\u{1F676}-\u{1F678}]$/u.test(character);

/** The characters that a test picks: those of a text, or those for which a function holds. */
export type Characters = string | ((character: string) => boolean);

const picks = (characters: Characters) =>
  typeof characters === "string"
    ? (character: string) => characters.includes(character)
    : characters;

/** `text` without any of `characters` at its end. Linear, unlike a pattern anchored there. */
export function withoutTrailing(text: string, characters: Characters): string {
  const isPicked = picks(characters);
  let end = text.length;
  while (end > 0) {
    const size = end > 1 && text.codePointAt(end - 2)! > 0xffff ? 2 : 1;
    if (!isPicked(text.slice(end - size, end))) break;
    end -= size;
  }
  return text.slice(0, end);
}
