/**
 * A text in the order that it is drawn, left to right, by Unicode's bidirectional algorithm: what
 * a reader sees of "\u2067com\u200f.\u200fpaypal\u2069" is "paypal.com".
 */

import bidiFactory from "bidi-js";

const bidi = bidiFactory();

/**
 * The algorithm's cost grows faster than a text's length where isolates and brackets pile up, so
 * a long text is drawn in windows of at most this many code units, each cut where its second half
 * has white space, or else a character that no host holds, so that a host stays whole. Each window
 * begins inside the embeddings and isolates that are open where it starts, and so is drawn as it
 * stands in the whole text; the windows follow each other in the text's order.
 */
const windowLength = 1024;

const isolates = new Set(["\u2066", "\u2067", "\u2068"]);
const embeddings = new Set(["\u202a", "\u202b", "\u202d", "\u202e"]);
const popDirectionalFormatting = "\u202c";
const popDirectionalIsolate = "\u2069";
const paragraphSeparators = /[\n\r\x1c-\x1e\x85\u2029]/;
/** The algorithm's deepest embedding; openers past it are ignored. */
const deepestEmbedding = 125;

/**
 * The embeddings and isolates left open at the end of each window's text, as the algorithm's
 * explicit rules close them: a pop of directional formatting closes the innermost embedding but
 * no isolate, a pop of an isolate closes the innermost isolate with the embeddings inside it, and
 * a paragraph separator closes all.
 */
class OpenControls {
  private readonly open: string[] = [];
  private openIsolates = 0;

  read(text: string): void {
    for (const character of text) {
      if (isolates.has(character) || embeddings.has(character)) {
        if (this.open.length < deepestEmbedding) {
          this.open.push(character);
          if (isolates.has(character)) this.openIsolates++;
        }
      } else if (character === popDirectionalFormatting) {
        if (embeddings.has(this.open.at(-1) ?? "")) this.open.pop();
      } else if (character === popDirectionalIsolate) {
        if (this.openIsolates === 0) continue;
        while (!isolates.has(this.open.pop()!));
        this.openIsolates--;
      } else if (paragraphSeparators.test(character)) {
        this.open.length = 0;
        this.openIsolates = 0;
      }
    }
  }

  get text(): string {
    return this.open.join("");
  }
}

/** Where a window may end, best first: after white space, or a character that no host holds. */
const cuts = [/\s/, /[^\p{L}\p{N}\p{M}\p{Cf}.:/\-\ud800-\udfff]/u];

/** Where the window that starts at `start` ends. */
function windowEnd(text: string, start: number): number {
  if (text.length - start <= windowLength) return text.length;
  for (const cut of cuts) {
    for (let at = start + windowLength - 1; at > start + windowLength / 2; at--) {
      if (cut.test(text[at]!)) return at + 1;
    }
  }
  let end = start + windowLength;
  // Never between the two halves of a surrogate pair.
  if (/[\udc00-\udfff]/.test(text[end]!)) end--;
  return end;
}

/**
 * A character of each bidirectional type within the first plane. The algorithm reads a text by
 * its code units, so each half of a pair of surrogates stands for the character that they make:
 * a letter of Phoenician or Adlam runs right to left.
 */
const standIns: Record<string, string> = {
  R: "\u05d0",
  AL: "\u0627",
  EN: "0",
  AN: "\u0660",
  ES: "+",
  ET: "$",
  CS: ",",
  NSM: "\u0300",
  BN: "\u00ad",
  WS: " ",
  ON: "!",
};
const typedByUnits = (text: string) =>
  text.replace(/[\ud800-\udbff][\udc00-\udfff]/g, (pair) =>
    (standIns[bidi.getBidiCharTypeName(pair)] ?? "a").repeat(2),
  );

/** One window drawn in a left-to-right line, after the controls still open where it starts. */
function drawWindow(opened: string, window: string): string {
  // Below Hebrew's letters no character is right-to-left, nor directs others.
  if (!opened && !/[^\0-\u058f]/.test(window)) return window;
  const text = opened + window;
  const typed = typedByUnits(text);
  const levels = bidi.getEmbeddingLevels(typed, "ltr");
  const order = Array.from({ length: text.length }, (_, at) => at);
  for (const [start, end] of bidi.getReorderSegments(typed, levels)) {
    const reversed = order.slice(start!, end! + 1).reverse();
    order.splice(start!, reversed.length, ...reversed);
  }
  const mirrored = bidi.getMirroredCharactersMap(typed, levels.levels);
  let drawn = "";
  for (let at = 0; at < order.length; at++) {
    const index = order[at]!;
    if (index < opened.length) continue;
    // A pair of surrogates that a reversal turned round stands as one character again.
    if (/[\udc00-\udfff]/.test(text[index]!) && order[at + 1] === index - 1) {
      drawn += text[index - 1]! + text[index]!;
      at++;
      continue;
    }
    drawn += mirrored.get(index) ?? text[index]!;
  }
  return drawn;
}

/** The text as a left-to-right line draws it, its characters in the order that they are seen. */
export function visualOrder(text: string): string {
  const controls = new OpenControls();
  let drawn = "";
  for (let start = 0; start < text.length;) {
    const end = windowEnd(text, start);
    const window = text.slice(start, end);
    drawn += drawWindow(controls.text, window);
    controls.read(window);
    start = end;
  }
  return drawn;
}
