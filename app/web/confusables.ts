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

/** Unicode's own table of its characters, as Debian's unicode-data package keeps it. */
export const unicodeDataFile =
  process.env.PELKO_UNICODE_DATA || "/usr/share/unicode/UnicodeData.txt";

/** Each character or string that Unicode's confusables pair with another, with its partners. */
type Pairs = Record<string, { c: string }[]>;

/** The scripts of Unicode's characters: ranges of code points, each with its script's index. */
interface Scripts {
  iso_15924_aliases: string[];
  code_points_ranges: [number, number, number, number][];
}

/** What the page needs of Unicode's data to read a link's label as people do. */
export interface Lookalikes {
  /**
   * The characters that people read as a full stop: its confusables, the middle dots, and the
   * marks that Unicode's names call one dot.
   */
  dots: string;
  /** The full stops of other scripts that are none of `dots`, read as dots between two names. */
  fullStops: string;
  /**
   * The characters that a browser keeps in a host but that pass for Latin letters or digits, the
   * small capitals among them.
   */
  latinLookalikes: Record<string, string>;
  /**
   * Each character beyond ASCII that Unicode finds confusable with ASCII text, with that text:
   * letters and digits, and the dots, colons, slashes and apostrophes of an address ("：" is ":");
   * and each small capital, with its letter ("ᴘ" is "p").
   */
  asciiLookalikes: Record<string, string>;
  /** Scripts by name, as `scriptRanges` numbers them. */
  scriptNames: string[];
  /** First code point, last code point and script of each run; Common and Inherited are left out. */
  scriptRanges: number[];
}

/**
 * What the names of Unicode's characters tell of those that its confusables leave out: the small
 * capitals, each drawn as its Latin letter, the dandas, drawn as upright strokes, the marks that
 * are drawn as one dot, and the full stops of other scripts.
 */
export interface NamedLookalikes {
  /**
   * Each small capital of a Latin letter, as "ᴘ" (LATIN LETTER SMALL CAPITAL P), and the letter;
   * each danda, which passes for an "l", as "।" (DEVANAGARI DANDA), the double ones for "ll".
   */
  smallCapitals: Record<string, string>;
  /** The punctuation, symbols and letters drawn as a single dot, a Braille cell of one dot too. */
  dots: string[];
  /** The full stops of other scripts (`otherFullStop`). */
  fullStops: string[];
}

const smallCapital = /^LATIN (?:CAPITAL )?LETTER SMALL CAPITAL ([A-Z])$/;
const danda = /^(?!.*TRIPLE)[A-Z ]+? (DOUBLE )?DANDA$/;
const brailleDot = /^BRAILLE PATTERN DOTS-[1-8]$/;

/**
 * The full stops of other scripts, as Arabic's "۔" and Armenian's "։": the confusables pair some of
 * them with a hyphen or a colon, and before a number they may pass for one, but between two names
 * a reader of the script reads them as the dot that ends a sentence. Not the browser's own dots
 * ("。"), which it reads in a host as its dots and which the page reads apart, nor a number that a
 * full stop follows ("⒈").
 */
const otherFullStop = /^[A-Z ]+ FULL STOP$/;
const isBrowserDot = (character: string) => domainToASCII(`a${character}b`) === "a.b";

/**
 * A name that calls a mark one dot: "Z NOTATION SPOT", "RING POINT", "RAISED DOT", Tibetan's
 * "INTERSYLLABIC TSHEG", a dot between syllables, and the letters that are one, as "CANADIAN
 * SYLLABICS FINAL RAISED DOT" or "ARABIC BASELINE ROUND DOT". Not one that counts its dots, sets
 * them beside another sign, or calls a pair of them so, as Tibetan's treasure mark, "GTER TSHEG",
 * nor a syllable that sounds so, as Yi's "YI SYLLABLE DOT".
 */
const oneDot =
  /^(?!.*\b(?:SYLLABLE|WITH|WITHIN|ABOVE|BELOW|TWO|THREE|FOUR|FIVE|DOUBLE|TRIPLE|NYIS|LONG|GTER|SESAME|CARET|OPERATOR|LEADER|CIRCLED|SQUARED)\b).*\b(?:DOT|SPOT|POINT|TSHEG)$/;

/** Reads `UnicodeData.txt`: a line a character, its code point, name and category first. */
export function namedLookalikesOf(unicodeData: string): NamedLookalikes {
  const smallCapitals: Record<string, string> = {};
  const strokes: Record<string, string> = {};
  const dots: string[] = [];
  const fullStops: string[] = [];
  for (const line of unicodeData.split("\n")) {
    const [code = "", name = "", category = ""] = line.split(";", 3);
    if (!/^[0-9A-F]{4,6}$/.test(code)) continue;
    const character = String.fromCodePoint(parseInt(code, 16));
    const letter = smallCapital.exec(name)?.[1];
    const stroke = danda.exec(name);
    if (letter) smallCapitals[character] = letter.toLowerCase();
    else if (stroke) strokes[character] = stroke[1] ? "ll" : "l";
    else if (/^(?:P|Sm|Sk|Lm|Lo)/.test(category) && oneDot.test(name)) dots.push(character);
    else if (brailleDot.test(name)) dots.push(character);
    else if (category === "Po" && otherFullStop.test(name) && !isBrowserDot(character))
      fullStops.push(character);
  }
  if (Object.keys(smallCapitals).length === 0 || dots.length === 0)
    throw new Error("Unicode's table of characters names no small capital or no dot.");
  return { smallCapitals: { ...smallCapitals, ...strokes }, dots, fullStops };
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
export function lookalikesOf(pairs: Pairs, scripts: Scripts, named: NamedLookalikes): Lookalikes {
  const partners = new Map<string, string[]>();
  for (const [text, others] of Object.entries(pairs)) {
    const key = withoutMarks(text);
    partners.set(key, [...(partners.get(key) ?? []), ...others.map(({ c }) => withoutMarks(c))]);
  }
  const single = (text: string) => [...text].length === 1;
  const dots = [".", "·"].flatMap((stop) => (partners.get(stop) ?? []).filter(single));
  if (dots.length === 0)
    throw new Error("Unicode's confusables name nothing that looks like a dot.");
  const byCodePoint = (entries: [string, string][]) =>
    Object.fromEntries(entries.sort(([a], [b]) => a.codePointAt(0)! - b.codePointAt(0)!));
  const scriptNamed = scriptsNamed(scripts);
  // A small capital reads as its letter where the confusables pair it with none, and so does a
  // small letter of the scripts that draw them as small capitals of their capitals: the Cyrillic
  // "м" as a small "М", which passes for M.
  const smallCapitals = [
    ...Object.entries(named.smallCapitals),
    ...[...partners].flatMap(([capital, others]): [string, string][] => {
      const letter = others.filter((other) => /^[A-Z]$/.test(other));
      const small = capital.toLowerCase();
      const drawnSmall = () => ["CYRILLIC", "CHEROKEE"].includes(scriptNamed(capital) ?? "");
      return single(capital) && small !== capital && letter.length === 1 && drawnSmall()
        ? [[small, letter[0]!.toLowerCase()]]
        : [];
    }),
  ];

  const latinPairs = [...partners].flatMap(([text, others]): [string, string][] =>
    single(text) && others.length === 1 && /^[A-Za-z0-9]+$/.test(others[0]!)
      ? [[text, others[0]!.toLowerCase()]]
      : [],
  );
  const latinLookalikes = byCodePoint(
    [...new Map([...smallCapitals, ...latinPairs])].filter(
      ([text]) =>
        text.codePointAt(0)! > 0x7f && text.normalize("NFD") === text && staysInHost(text),
    ),
  );

  const isAscii = (text: string) => /^[!-~]+$/.test(text);
  const asciiPairs = [...partners]
    .filter(([text]) => single(text) && !isAscii(text) && text.codePointAt(0)! > 0x7f)
    .flatMap(([text, others]): [string, string][] => {
      const ascii = others.filter(isAscii);
      return ascii.length === 1 ? [[text, ascii[0]!]] : [];
    });
  const asciiLookalikes = byCodePoint([...new Map([...smallCapitals, ...asciiPairs])]);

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
  const allDots = new Set(["·", ...dots, ...named.dots]);
  return {
    dots: [...allDots].join(""),
    fullStops: named.fullStops.filter((stop) => !allDots.has(stop)).join(""),
    latinLookalikes,
    asciiLookalikes,
    scriptNames: names,
    scriptRanges: kept,
  };
}

/** The name of a character's script. */
function scriptsNamed(scripts: Scripts): (character: string) => string | undefined {
  return (character) => {
    const code = character.codePointAt(0)!;
    const range = scripts.code_points_ranges.find(([first, last]) => first <= code && code <= last);
    return range && scripts.iso_15924_aliases[range[2]];
  };
}

/** Gives the page what it reads of Unicode's confusables and scripts, at build time. */
export function confusables(): Plugin {
  return packageData(
    "confusables",
    "Unicode's confusables and names (the python3-confusable-homoglyphs and unicode-data packages)",
    [
      ...["confusables.json", "categories.json"].map((name) => join(confusablesFolder, name)),
      unicodeDataFile,
    ],
    ([pairsText, scriptsText, unicodeData]) => {
      const pairs = JSON.parse(pairsText!) as Pairs;
      const scripts = JSON.parse(scriptsText!) as Scripts;
      return Object.entries(lookalikesOf(pairs, scripts, namedLookalikesOf(unicodeData!)))
        .map(([name, value]) => `export const ${name} = ${JSON.stringify(value)};`)
        .join("\n");
    },
  );
}
