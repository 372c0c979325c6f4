/**
 * Which internationalised host names a browser's address bar shows in their own letters, and so
 * which a reader may take at their word: those whose labels each keep to one script and whose
 * letters do not all pass for Latin ones, after Unicode's own data for confusable and mixed-script
 * names. Any other is shown in punycode, as it should be read: "pаypal.com" with a Cyrillic "а" is
 * not paypal.com.
 */

import { latinLookalikes, scriptNames, scriptRanges } from "virtual:confusables";
import { decodePunycode } from "./punycode";

/** A host's label is at most this long, so reading one back from punycode costs little. */
export const longestLabel = 63;

const lookalikes = new Map(Object.entries(latinLookalikes));

/** The script of a code point, by its index in `scriptNames`; none for Common and Inherited. */
export function scriptOf(code: number): number | undefined {
  let low = 0;
  let high = scriptRanges.length / 3 - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (code < scriptRanges[middle * 3]!) high = middle - 1;
    else if (code > scriptRanges[middle * 3 + 1]!) low = middle + 1;
    else return scriptRanges[middle * 3 + 2];
  }
  return undefined;
}

/**
 * The scripts that one label may mix: those written together in Japanese, Chinese and Korean,
 * each with Latin (the "highly restrictive" names of Unicode's security mechanisms).
 */
const mixtures = [
  ["LATIN", "HAN", "HIRAGANA", "KATAKANA"],
  ["LATIN", "HAN", "BOPOMOFO"],
  ["LATIN", "HAN", "HANGUL"],
].map((names) => new Set(names.map((name) => scriptNames.indexOf(name))));

function keepsToOneScript(label: string): boolean {
  const scripts = new Set<number>();
  for (const character of label) {
    const script = scriptOf(character.codePointAt(0)!);
    if (script !== undefined) scripts.add(script);
  }
  return (
    scripts.size <= 1 ||
    mixtures.some((mixture) => [...scripts].every((script) => mixture.has(script)))
  );
}

/** A host's labels in their own letters, or none where one is too long or no valid punycode. */
function lettersOf(host: string): string[] | undefined {
  const labels = [];
  for (const label of host.replace(/:\d+$/, "").split(".")) {
    if (!/^xn--/i.test(label)) labels.push(label);
    else if (label.length > longestLabel) return undefined;
    else {
      const letters = decodePunycode(label.slice(4));
      if (letters === undefined) return undefined;
      labels.push(letters);
    }
  }
  return labels;
}

/** A host (as `URL` writes it) in its own letters, with its port: "münchen.de" for "xn--mnchen-3ya.de". */
export function inOwnLetters(host: string): string {
  const labels = lettersOf(host);
  return labels ? labels.join(".") + (/:\d+$/.exec(host)?.[0] ?? "") : host;
}

/** The Latin letters that a name passes for, as "раураl" does for "paypal", if all of it does. */
function latinOf(name: string): string | undefined {
  let latin = "";
  for (const character of name.normalize("NFD")) {
    const read = /[a-z0-9.-]/i.test(character) ? character : lookalikes.get(character);
    if (read === undefined) return undefined;
    latin += read;
  }
  return latin.toLowerCase();
}

/**
 * The name in Latin letters that a reader takes a host (as `URL` writes it) for where its letters
 * all pass for Latin ones: "paypal.com" for "paypal.xn--m-0tbi" (paypal.соm, "со" in Cyrillic). The host
 * itself where it has no punycode.
 */
export function latinReading(host: string): string | undefined {
  const labels = lettersOf(host);
  return labels && latinOf(labels.join("."));
}

/**
 * Whether a browser shows a host (as `URL` writes it, in punycode) in the letters of its labels:
 * true for "xn--mnchen-3ya.de" (münchen.de), false for "xn--pypal-4ve.com" (pаypal.com). A host
 * without punycode is shown as it is.
 */
export function showsOwnLetters(host: string): boolean {
  if (!/(^|\.)xn--/i.test(host)) return true;
  const labels = lettersOf(host);
  return Boolean(labels?.every(keepsToOneScript)) && latinOf(labels!.join(".")) === undefined;
}
