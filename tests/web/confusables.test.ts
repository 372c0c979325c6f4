import { expect, test } from "vitest";
import { lookalikesOf } from "../../app/web/confusables";

test("the page takes dots, Latin look-alikes and scripts from Unicode's confusables", () => {
  // Each line of Unicode's file pairs a character with its prototype, both ways round.
  const lines: [string, string][] = [
    ["\u0660", "."],
    ["\u2024", "."],
    ["\u2022", "·"],
    ["а", "a"],
    ["ɑ", "a"],
    ["А", "A"],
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
  const lookalikes = lookalikesOf(pairs, scripts);
  expect([...lookalikes.dots].sort()).toEqual(["·", "\u0660", "\u2022", "\u2024"].sort());
  // Not the capital, which a browser writes in small letters, nor what it writes in Latin ones.
  expect(lookalikes.latinLookalikes).toEqual({ "\u0627": "l", ɑ: "a", а: "a" });
  // Whatever passes for ASCII text, also where a browser would not keep it in a host.
  expect(lookalikes.asciiLookalikes).toEqual({
    "\u0660": ".",
    "\u2024": ".",
    "\u0627": "l",
    а: "a",
    ɑ: "a",
    А: "A",
    ﬁ: "fi",
  });
  expect(lookalikes.scriptRanges).toEqual([
    0x41, 0x5a, 1, 0x61, 0x7a, 1, 0x400, 0x484, 2, 0x488, 0x52f, 2,
  ]);
  expect(() => lookalikesOf({ ᴨ: [{ c: "π" }] }, scripts)).toThrow(/nothing that looks like a dot/);
});
