import { join } from "node:path";
import { domainToASCII, domainToUnicode } from "node:url";
import type { Plugin } from "vite";
import { packageData } from "./packageData";

/**
 * Unicode's confusables and the scripts of its characters, as Debian's
 * python3-confusable-homoglyphs package keeps them, unless the build names another folder.
 */
export const confusablesFolder =
  process.env.PELKO_CONFUSABLES || "/usr/lib/python3/dist-packages/confusable_homoglyphs";

/** Each character or string that Unicode's confusables pair with another, with its partners. */
type Pairs = Record<string, { c: string }[]>;

/** The scripts of Unicode's characters: ranges of code points, each with its script's index. */
interface Scripts {
  iso_15924_aliases: string[];
  code_points_ranges: [number, number, number, number][];
}

/** What the page needs of Unicode's confusables and scripts to read a link's label as people do. */
export interface Lookalikes {
  /** The characters that people read as a full stop: its confusables and the middle dots. */
  dots: string;
  /** The characters that a browser keeps in a host but that pass for Latin letters or digits. */
  latinLookalikes: Record<string, string>;
  /**
   * Each character beyond ASCII that Unicode finds confusable with ASCII text, with that text:
   * letters and digits, and the dots, colons, slashes and apostrophes of an address ("：" is ":").
   */
  asciiLookalikes: Record<string, string>;
  /** Scripts by name, as `scriptRanges` numbers them. */
  scriptNames: string[];
  /** First code point, last code point and script of each run; Common and Inherited are left out. */
  scriptRanges: number[];
}

// The file marks right-to-left characters with left-to-right marks, which are no part of them.
const withoutMarks = (text: string) => text.replaceAll("\u200e", "");

/** Whether a browser keeps a character in a host as it is, alone or after a letter. */
function staysInHost(character: string): boolean {
  const kept = (text: string) => domainToUnicode(domainToASCII(text)) === text;
  return kept(character) || kept(`a${character}`);
}

/**
 * The file pairs each character with its prototype both ways, so a prototype is the partner of
 * all the characters that look like it, and a character that is no prototype has one partner.
 */
export function lookalikesOf(pairs: Pairs, scripts: Scripts): Lookalikes {
  const partners = new Map<string, string[]>();
  for (const [text, others] of Object.entries(pairs)) {
    const key = withoutMarks(text);
    partners.set(key, [...(partners.get(key) ?? []), ...others.map(({ c }) => withoutMarks(c))]);
  }
  const single = (text: string) => [...text].length === 1;
  const dots = [".", "·"].flatMap((stop) => (partners.get(stop) ?? []).filter(single));
  if (dots.length === 0)
    throw new Error("Unicode's confusables name nothing that looks like a dot.");

  const latinLookalikes = Object.fromEntries(
    [...partners]
      .filter(
        ([text, others]) =>
          single(text) &&
          text.codePointAt(0)! > 0x7f &&
          others.length === 1 &&
          /^[A-Za-z0-9]+$/.test(others[0]!) &&
          text.normalize("NFD") === text &&
          staysInHost(text),
      )
      .map(([text, [latin]]) => [text, latin!.toLowerCase()])
      .sort(([a], [b]) => a!.codePointAt(0)! - b!.codePointAt(0)!),
  );

  const isAscii = (text: string) => /^[!-~]+$/.test(text);
  const asciiLookalikes = Object.fromEntries(
    [...partners]
      .filter(([text]) => single(text) && !isAscii(text) && text.codePointAt(0)! > 0x7f)
      .flatMap(([text, others]) => {
        const ascii = others.filter(isAscii);
        return ascii.length === 1 ? [[text, ascii[0]!]] : [];
      })
      .sort(([a], [b]) => a!.codePointAt(0)! - b!.codePointAt(0)!),
  );

  const names = scripts.iso_15924_aliases;
  const scriptRanges: number[] = [];
  for (const [first, last, script] of [...scripts.code_points_ranges].sort((a, b) => a[0] - b[0])) {
    const end = scriptRanges.length;
    // Ranges of one script that only unassigned code points part become one.
    if (end && scriptRanges[end - 1] === script) scriptRanges[end - 2] = last;
    else scriptRanges.push(first, last, script);
  }
  const ignored = new Set(["COMMON", "INHERITED"].map((name) => names.indexOf(name)));
  const kept = [];
  for (let at = 0; at < scriptRanges.length; at += 3) {
    if (!ignored.has(scriptRanges[at + 2]!)) kept.push(...scriptRanges.slice(at, at + 3));
  }
  return {
    dots: ["·", ...dots].join(""),
    latinLookalikes,
    asciiLookalikes,
    scriptNames: names,
    scriptRanges: kept,
  };
}

/** Gives the page what it reads of Unicode's confusables and scripts, at build time. */
export function confusables(): Plugin {
  return packageData(
    "confusables",
    "Unicode's confusables (the python3-confusable-homoglyphs package)",
    ["confusables.json", "categories.json"].map((name) => join(confusablesFolder, name)),
    (texts) => {
      const [pairs, scripts] = texts.map((text) => JSON.parse(text)) as [Pairs, Scripts];
      return Object.entries(lookalikesOf(pairs, scripts))
        .map(([name, value]) => `export const ${name} = ${JSON.stringify(value)};`)
        .join("\n");
    },
  );
}
