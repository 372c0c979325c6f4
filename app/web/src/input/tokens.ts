/** The word under the caret that can be completed, and the edits made to a message's text. */

export interface Token {
  /** From its "@" or "/" up to the caret. */
  text: string;
  start: number;
  end: number;
}

/** "/" starts a command only at the very beginning; "@" starts a file at any word. */
export function tokenAt(value: string, caret: number): Token | undefined {
  let [start, end] = [caret, caret];
  while (start > 0 && /\S/.test(value[start - 1]!)) start--;
  while (end < value.length && /\S/.test(value[end]!)) end++;
  const text = value.slice(start, caret);
  return text.startsWith("@") || (start === 0 && text.startsWith("/"))
    ? { text, start, end }
    : undefined;
}

export function complete(
  value: string,
  token: Token,
  name: string,
): { value: string; caret: number } {
  const head = `${value.slice(0, token.start)}${token.text[0]}${name} `;
  return { value: head + value.slice(token.end).replace(/^ /, ""), caret: head.length };
}

export function withQuote(passage: string, value: string): string {
  return `${passage.trim().replace(/^/gm, "> ")}\n\n${value}`;
}

export function withTranscript(value: string, transcript: string): string {
  return [value.trimEnd(), transcript].filter(Boolean).join(" ");
}
