import { expect, test } from "vitest";
import { lookalikesOf, namedLookalikesOf } from "../../app/web/confusables";

/** Lines of Unicode's table of characters: code point, name, category and the rest. */
const unicodeData = [
  "0041;LATIN CAPITAL LETTER A;Lu;0;L;;;;;N;;;;0061;",
  "0F0B;TIBETAN MARK INTERSYLLABIC TSHEG;Po;0;L;;;;;N;TIBETAN TSEG;;;;",
  "0F14;TIBETAN MARK GTER TSHEG;Po;0;L;;;;;N;TIBETAN COMMA;;;;",
  "18DF;CANADIAN SYLLABICS FINAL RAISED DOT;Lo;0;L;;;;;N;;;;;",
  "A10D;YI SYLLABLE DOT;Lo;0;L;;;;;N;;;;;",
  "1D18;LATIN LETTER SMALL CAPITAL P;Ll;0;L;;;;;N;;;;;",
  "1D0F;LATIN LETTER SMALL CAPITAL O;Ll;0;L;;;;;N;;;;;",
  "1D01;LATIN LETTER SMALL CAPITAL AE;Ll;0;L;;;;;N;;;;;",
  "1D26;GREEK LETTER SMALL CAPITAL GAMMA;Ll;0;L;;;;;N;;;;;",
  "2025;TWO DOT LEADER;Po;0;ON;<compat> 002E 002E;;;;N;;;;;",
  "2299;CIRCLED DOT OPERATOR;Sm;0;ON;;;;;N;;;;;",
  "2981;Z NOTATION SPOT;Sm;0;ON;;;;;N;;;;;",
  "2E30;RING POINT;Po;0;ON;;;;;N;;;;;",
  "A7AE;LATIN CAPITAL LETTER SMALL CAPITAL I;Lu;0;L;;;;;N;;;;026A;",
  "1DDB;COMBINING LATIN LETTER SMALL CAPITAL G;Mn;230;NSM;;;;;N;;;;;",
  "10AF4;MANICHAEAN PUNCTUATION DOT;Po;0;R;;;;;N;;;;;",
  "1F68F;BUS STOP;So;0;ON;;;;;N;;;;;",
  "4E00;<CJK Ideograph, First>;Lo;0;L;;;;;N;;;;;",
  "0964;DEVANAGARI DANDA;Po;0;L;;;;;N;;;;;",
  "0589;ARMENIAN FULL STOP;Po;0;L;;;;;N;;;;;",
  "06D4;ARABIC FULL STOP;Po;0;R;;;;;N;ARABIC PERIOD;;;;",
  "3002;IDEOGRAPHIC FULL STOP;Po;0;ON;;;;;N;IDEOGRAPHIC PERIOD;;;;",
  "2488;DIGIT ONE FULL STOP;No;0;EN;<compat> 0031 002E;;1;1;N;DIGIT ONE PERIOD;;;;",
  "0965;DEVANAGARI DOUBLE DANDA;Po;0;L;;;;;N;;;;;",
  "2804;BRAILLE PATTERN DOTS-3;So;0;L;;;;;N;;;;;",
  "2806;BRAILLE PATTERN DOTS-23;So;0;L;;;;;N;;;;;",
].join("\n");

test("the page takes dots, Latin look-alikes and scripts from Unicode's confusables", () => {
  // Each line of Unicode's file pairs a character with its prototype, both ways round.
  const lines: [string, string][] = [
    ["\u0660", "."],
    ["\u2024", "."],
    ["\u2022", "·"],
    ["а", "a"],
    ["ɑ", "a"],
    ["А", "A"],
    ["М", "M"],
    ["м", "ʍ"],
    ["ﬁ", "fi"],
    ["m", "rn"],
    ["ᴨ", "π"],
    ["п", "π"],
    ["\u0627", "l"],
  ];
  const pairs: Record<string, { c: string }[]> = {};
  // As in the file, right-to-left characters come between left-to-right marks.
  const marked = (text: string) => (/[\u0600-\u06ff]/.test(text) ? `\u200e${text}\u200e` : text);
  for (const [character, prototype] of lines) {
    (pairs[marked(character)] ??= []).push({ c: prototype });
    (pairs[prototype] ??= []).push({ c: marked(character) });
  }
  const scripts = {
    iso_15924_aliases: ["COMMON", "LATIN", "CYRILLIC", "INHERITED"],
    code_points_ranges: [
      [0x61, 0x7a, 1, 0],
      [0x5b, 0x60, 0, 1],
      [0x41, 0x5a, 1, 0],
      [0x30, 0x39, 0, 1],
      [0x400, 0x481, 2, 0],
      [0x483, 0x484, 2, 2],
      [0x485, 0x486, 3, 2],
      [0x488, 0x52f, 2, 0],
    ] as [number, number, number, number][],
  };
  // Runs of one script with only unassigned code points between them become one.
  const named = namedLookalikesOf(unicodeData);
  const lookalikes = lookalikesOf(pairs, scripts, named);
  expect([...lookalikes.dots].sort()).toEqual(
    [
      ...["·", "\u0660", "\u2022", "\u2024", "\u0f0b", "\u18df", "\u2981", "\u2e30"],
      ...["\u2804", "\u{10af4}"],
    ].sort(),
  );
  expect(lookalikes.fullStops).toBe("\u0589\u06d4");
  // Not the capital, which a browser writes in small letters, nor what it writes in Latin ones;
  // but the small capitals, which a browser keeps as they are, Cyrillic's small letters, drawn as
  // small capitals of theirs, and the dandas.
  expect(lookalikes.latinLookalikes).toEqual({
    "\u0627": "l",
    ɑ: "a",
    а: "a",
    м: "m",
    "\u0964": "l",
    "\u0965": "ll",
    ᴏ: "o",
    ᴘ: "p",
  });
  // Whatever passes for ASCII text, also where a browser would not keep it in a host.
  expect(lookalikes.asciiLookalikes).toEqual({
    "\u0660": ".",
    "\u2024": ".",
    "\u0627": "l",
    а: "a",
    ɑ: "a",
    А: "A",
    М: "M",
    м: "m",
    "\u0964": "l",
    "\u0965": "ll",
    ﬁ: "fi",
    ᴏ: "o",
    ᴘ: "p",
    Ɪ: "i",
  });
  expect(lookalikes.scriptRanges).toEqual([
    0x41, 0x5a, 1, 0x61, 0x7a, 1, 0x400, 0x484, 2, 0x488, 0x52f, 2,
  ]);
  expect(() => lookalikesOf({ ᴨ: [{ c: "π" }] }, scripts, named)).toThrow(
    /nothing that looks like a dot/,
  );
});

test("Unicode's names give the small capitals' letters and the marks drawn as one dot", () => {
  expect(namedLookalikesOf(unicodeData)).toEqual({
    // Not a small capital of two letters, of another script, nor one that combines; the dandas,
    // as the upright strokes that they are.
    smallCapitals: { ᴘ: "p", ᴏ: "o", Ɪ: "i", "\u0964": "l", "\u0965": "ll" },
    // Not two dots, a dot inside a sign, a treasure mark drawn as a pair, a syllable named so, a
    // bus stop, nor a Braille cell of two dots.
    dots: ["\u0f0b", "\u18df", "\u2981", "\u2e30", "\u{10af4}", "\u2804"],
    // The full stops of other scripts, but not the browser's own nor a number's.
    fullStops: ["\u0589", "\u06d4"],
  });
  expect(() => namedLookalikesOf(unicodeData.replace(/SMALL CAPITAL/g, "SMALL"))).toThrow(
    /names no small capital/,
  );
});
