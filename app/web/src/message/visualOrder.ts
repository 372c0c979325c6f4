/**
 * A text in the order that it is drawn, left to right, by Unicode's bidirectional algorithm: what
 * a reader sees of "\u2067com\u200f.\u200fpaypal\u2069" is "paypal.com".
 */

import bidiFactory from "bidi-js";
import { unitBoundary } from "../lib/characters";

const bidi = bidiFactory();

/**
 * The algorithm's cost grows faster than a text's length where isolates and brackets pile up, so
 * the levels of a long text are resolved in windows of at most this many code units, each cut
 * where its second half has white space, or else a character that no host holds. Each window is
 * resolved inside the embeddings and isolates that are open where its context starts, with the
 * text around it as context, so that its characters get the levels that they have in the whole
 * text. The levels are then turned into the order of the whole line at once: a run that crosses a
 * window's edge is turned round whole, as a reader sees it.
 */
const windowLength = 1024;

/** How much of the text on each side of a window is resolved with it, and then dropped. */
const contextLength = 64;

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

/** Whether a text holds nothing that runs right to left or directs others: below Hebrew's letters. */
const isLeftToRight = (text: string) => !/[^\0-\u058f]/.test(text);

/**
 * The resolved levels of a stretch of text that begins inside the controls `opened`; the levels of
 * the opening controls are dropped.
 */
function levelsOf(opened: string, stretch: string): Uint8Array {
  if (!opened && isLeftToRight(stretch)) return new Uint8Array(stretch.length);
  const { levels } = bidi.getEmbeddingLevels(typedByUnits(opened + stretch), "ltr");
  return levels.subarray(opened.length);
}

/** The resolved level of each code unit of the text, as one left-to-right paragraph resolves it. */
function resolvedLevels(text: string): Uint8Array {
  if (text.length <= windowLength) return levelsOf("", text);
  const levels = new Uint8Array(text.length);
  // The controls open where the context before the next window starts.
  const controls = new OpenControls();
  let read = 0;
  for (let start = 0; start < text.length;) {
    const end = windowEnd(text, start);
    const from = unitBoundary(text, Math.max(0, start - contextLength));
    const to = unitBoundary(text, Math.min(text.length, end + contextLength));
    controls.read(text.slice(read, from));
    read = from;
    levels.set(
      levelsOf(controls.text, text.slice(from, to)).subarray(start - from, end - from),
      start,
    );
    start = end;
  }
  return levels;
}

/**
 * The order in which a line draws its code units, from their levels: from the highest level to
 * the lowest odd one, each run at that level or above is turned round.
 */
function drawingOrder(levels: Uint8Array): Int32Array {
  const order = Int32Array.from({ length: levels.length }, (_, at) => at);
  let highest = 0;
  let lowestOdd = Infinity;
  for (const level of levels) {
    highest = Math.max(highest, level);
    if (level & 1) lowestOdd = Math.min(lowestOdd, level);
  }
  for (let level = highest; level >= lowestOdd; level--) {
    for (let at = 0; at < levels.length; at++) {
      if (levels[at]! < level) continue;
      const start = at;
      while (at + 1 < levels.length && levels[at + 1]! >= level) at++;
      order.subarray(start, at + 1).reverse();
    }
  }
  return order;
}

/**
 * The types of the characters that turn text round: right-to-left letters, and the embeddings,
 * overrides and isolates that may run right to left. Without one, every level is the paragraph's.
 * They stand in the blocks of the scripts written right to left, and among the controls.
 */
const turningTypes = new Set(["R", "AL", "RLE", "RLO", "RLI", "FSI"]);
const mayTurn =
  /[\u0590-\u08ff\u200f\u202b\u202e\u2067\u2068\ufb1d-\ufdff\ufe70-\ufefe\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/gu;

function turnsRound(text: string): boolean {
  for (const [character] of text.matchAll(mayTurn))
    if (turningTypes.has(bidi.getBidiCharTypeName(character))) return true;
  return false;
}

/**
 * Whether the algorithm resolves the text whole: where it is longer than a window and holds
 * anything that turns it round, the levels near a window's edge can differ from the whole text's
 * (an isolate that the next window closes, a neutral between strong letters of two windows), and
 * so may its order.
 */
export const isDrawnWhole = (text: string) => text.length <= windowLength || !turnsRound(text);

/** The text as a left-to-right line draws it, its characters in the order that they are seen. */
export function visualOrder(text: string): string {
  if (isLeftToRight(text)) return text;
  const levels = resolvedLevels(text);
  const order = drawingOrder(levels);
  let drawn = "";
  for (let at = 0; at < order.length; at++) {
    const index = order[at]!;
    // A pair of surrogates that a reversal turned round stands as one character again.
    if (/[\udc00-\udfff]/.test(text[index]!) && order[at + 1] === index - 1) {
      drawn += text[index - 1]! + text[index]!;
      at++;
      continue;
    }
    const character = text[index]!;
    drawn += (levels[index]! & 1 && bidi.getMirroredCharacter(character)) || character;
  }
  return drawn;
}
