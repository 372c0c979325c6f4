/** The lint check that no text of the sources names a Mac thing. */
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";
import { macTexts } from "../../scripts/check-texts.mjs";
import { cppTexts, sourceTexts, webTexts } from "../../scripts/user-texts.mjs";

const repository = join(import.meta.dirname, "../..");
const macSentence = "Change it anytime in System Settings › Notifications.";

test("the texts of the sources name nothing of a Mac", () => {
  expect(macTexts(sourceTexts())).toEqual([]);
});

test("the old sentence put back into set-up step 2 is found", () => {
  const file = "app/web/src/setup/SetupCard.tsx";
  const source = readFileSync(join(repository, file), "utf8");
  const hint = /"A first one comes now\.[^"]*"/;
  expect(source).toMatch(hint);
  const texts = webTexts(
    source.replace(hint, JSON.stringify(`A first one comes now. ${macSentence}`)),
    file,
  );
  expect(macTexts(texts.map((text) => ({ file, ...text })))).toEqual([
    expect.objectContaining({ file, text: `A first one comes now. ${macSentence}` }),
  ]);
});

test("C++ literals are read as the compiler joins them, and comments are not texts", () => {
  const source = [
    '#include "core/setup/cards.h"',
    "// The Mac had a Dock.",
    "auto a = 1'000; char quote = '\"';",
    'auto body = "Only for a permission. Change it anytime in System "',
    '            /* the place */ "Settings › Notifications.";',
    'auto raw = R"x(Open it in "Finder")x";',
    'auto plain = u8"It lives in the tray.\\n";',
  ].join("\n");
  expect(cppTexts(source)).toEqual([
    { line: 4, text: `Only for a permission. ${macSentence}` },
    { line: 6, text: 'Open it in "Finder"' },
    { line: 7, text: "It lives in the tray.\n" },
  ]);
});

test.each([
  ["Pair it from your Mac.", true],
  ["Works on macOS 14 and later.", true],
  ["Open the Finder.", true],
  ["Keep it in the Dock.", true],
  ["Its keys are in the Keychain.", true],
  ["Click Pelko in the menu bar.", true],
  ["Drag Pelko to the Applications folder.", true],
  ["Pelko runs as a LaunchAgent.", true],
  ["Press ⌘K to search.", true],
  ["Press Cmd+K to search.", true],
  ["Open Terminal and paste it.", true],
  ["Signed in by Terminal sign-in.", false],
  ["Allow it in Login Items.", true],
  ["Press Ctrl+Alt+Space from anywhere.", false],
  ["It lives in the tray, and its keys in the key ring.", false],
  ["This machine is docked.", false],
  ["PELKO_KEYCHAIN_SERVICE", false],
  ["/Claude.app/Contents/MacOS/Claude", false],
  ["com.apple.Terminal", false],
  ["Mac.", true],
  ["\n\n… continues on your Mac", false],
])("%j names a Mac thing: %s", (text, found) => {
  expect(macTexts([{ file: "core/x.cpp", line: 1, text }]).length > 0).toBe(found);
});

test("the macOS-only files are left as they are", () => {
  const text = { line: 1, text: "Allow Pelko in System Settings › Privacy & Security." };
  expect(macTexts([{ file: "app/shell/dictation.cpp", ...text }])).toEqual([]);
  expect(macTexts([{ file: "app/shell/notifications.cpp", ...text }])).toHaveLength(1);
});
