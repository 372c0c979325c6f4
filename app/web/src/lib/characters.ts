/** Texts as characters rather than UTF-16 code units. */

/** A place at or before `at` that parts no pair of surrogates. */
export const unitBoundary = (text: string, at: number) =>
  at > 0 && at < text.length && /[\udc00-\udfff]/.test(text[at]!) ? at - 1 : at;

/** The text's first `length` code units, or one fewer where the cut would part a pair. */
export const cutText = (text: string, length: number) =>
  text.slice(0, unitBoundary(text, Math.min(length, text.length)));

/** The text with each lone surrogate read as U+FFFD, for a text of the page's own making. */
export const wellFormed = (text: string) =>
  text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd");
