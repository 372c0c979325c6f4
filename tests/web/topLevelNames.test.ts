import { expect, test } from "vitest";
import { topLevelNamesOf } from "../../app/web/topLevelNames";

test("the top-level names are the last labels of ICANN's suffixes, as a host writes them", () => {
  const list = [
    "// ac : https://example.org",
    "ac",
    "com.ac",
    "",
    "// ===BEGIN ICANN DOMAINS===",
    "// uk",
    "*.ck",
    "!www.ck",
    "co.uk",
    "рф",
    "com // a comment after the rule",
    "Com",
    "// ===END ICANN DOMAINS===",
    "// ===BEGIN PRIVATE DOMAINS===",
    "blogspot.com",
    "pages.dev",
    "// ===END PRIVATE DOMAINS===",
  ].join("\n");
  expect(topLevelNamesOf(list)).toEqual(["ck", "com", "uk", "xn--p1ai"]);
  expect(() => topLevelNamesOf("com\nnet\n")).toThrow(/no section of ICANN domains/);
});
