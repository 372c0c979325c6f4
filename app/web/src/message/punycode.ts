/** Reading the letters back out of a host's label in punycode, as "xn--mnchen-3ya" is "münchen". */

const base = 36;
const tMin = 1;
const tMax = 26;
const skew = 38;
const damp = 700;

/** No code point lies further; a label that gets there is no punycode. */
const lastCodePoint = 0x10ffff;

function adaptedBias(delta: number, points: number, isFirst: boolean): number {
  let scaled = isFirst ? Math.floor(delta / damp) : Math.floor(delta / 2);
  scaled += Math.floor(scaled / points);
  let k = 0;
  for (; scaled > ((base - tMin) * tMax) / 2; k += base)
    scaled = Math.floor(scaled / (base - tMin));
  return k + Math.floor(((base - tMin + 1) * scaled) / (scaled + skew));
}

function digitOf(code: number): number | undefined {
  if (code >= 0x61 && code <= 0x7a) return code - 0x61; // a to z
  if (code >= 0x41 && code <= 0x5a) return code - 0x41; // A to Z
  if (code >= 0x30 && code <= 0x39) return code - 0x30 + 26; // 0 to 9
  return undefined;
}

/**
 * The text that a label's punycode (what follows its "xn--") stands for, or none where it is not
 * valid punycode. Each inserted code point shifts the rest, so a label's length, which a host
 * keeps short, bounds the work.
 */
export function decodePunycode(encoded: string): string | undefined {
  const delimiter = encoded.lastIndexOf("-");
  const basic = delimiter < 0 ? "" : encoded.slice(0, delimiter);
  if (/[^\0-\x7f]/.test(basic)) return undefined;
  const points = [...basic].map((character) => character.codePointAt(0)!);
  let code = 0x80;
  let bias = 72;
  let index = 0;
  for (let at = delimiter + 1; at < encoded.length;) {
    const previous = index;
    for (let weight = 1, k = base; ; k += base) {
      const digit = digitOf(encoded.charCodeAt(at++));
      if (digit === undefined) return undefined;
      index += digit * weight;
      if (index > lastCodePoint * (points.length + 1)) return undefined;
      const threshold = k <= bias ? tMin : k >= bias + tMax ? tMax : k - bias;
      if (digit < threshold) break;
      weight *= base - threshold;
    }
    bias = adaptedBias(index - previous, points.length + 1, previous === 0);
    code += Math.floor(index / (points.length + 1));
    index %= points.length + 1;
    if (code > lastCodePoint) return undefined;
    points.splice(index++, 0, code);
  }
  return String.fromCodePoint(...points);
}
