/** The lint check that no text of the sources names a Mac thing. */
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";
import { macTexts } from "../../scripts/check-texts.mjs";
import {
  cmakeTexts,
  cppTexts,
  documentTexts,
  entryTexts,
  shellTexts,
  sourceTexts,
  webTexts,
} from "../../scripts/user-texts.mjs";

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

const cppFile = "core/setup/cards.cpp";
const webFile = "app/web/src/setup/SetupCard.tsx";
const inCpp = (source) => cppTexts(source).map((text) => ({ file: cppFile, ...text }));
const inWeb = (source) => webTexts(source, webFile).map((text) => ({ file: webFile, ...text }));

// The sentence as the compiler or React puts it together, however the source spells it.
test.each([
  ["C++, across a line's end", inCpp('auto hint = "Change it anytime in System \\\nSettings.";')],
  ["C++, in UTF-8 bytes", inCpp('auto key = "Press \\xe2\\x8c\\x98K to search.";')],
  ["JSX, parted by a space", inWeb('<Hint>Change it anytime in System{" "}Settings.</Hint>')],
  [
    "JSX, with an inline element",
    inWeb("<Hint>Change it anytime in System <b>Settings</b>.</Hint>"),
  ],
  ["JSX, with a no-break space", inWeb("<Hint>Change it anytime in System&nbsp;Settings.</Hint>")],
  ["JSX, with a character reference", inWeb("<Hint>Press &#8984;K to search.</Hint>")],
  ["a JSX attribute", inWeb('<Row note="Press &#x2318;K to search." />')],
  ["strings joined by +", inWeb('const hint = "Change it anytime in System " + "Settings.";')],
  [
    "the installer, whose sentences the window shows",
    shellTexts('  die "Use a native Apple silicon Mac terminal."\n# A Mac is not asked for.').map(
      (text) => ({ file: "app/shell/pelko-install.sh", ...text }),
    ),
  ],
  [
    "the desktop entry, which the menus show",
    entryTexts("[Desktop Entry]\nName=Pelko\nComment=Your agents, in the menu bar\n").map(
      (text) => ({ file: "packaging/pelko.desktop.in", ...text }),
    ),
  ],
  [
    "the package's description, across its lines",
    cmakeTexts('set(CPACK_PACKAGE_DESCRIPTION\n    "Pelko keeps your cards\nin the Dock.")').map(
      (text) => ({ file: "packaging/CMakeLists.txt", ...text }),
    ),
  ],
])("a Mac text is found in %s", (_, texts) => {
  expect(macTexts(texts)).not.toEqual([]);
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
  // Mac keys however they are joined, and not the words that merely look like them.
  ...[
    "Option-click a card to skip it.",
    "Opt-click a card to skip it.",
    "Press Opt+K.",
    "Option drag to copy.",
    "Command-Enter sends it.",
    "Press Option\u2011Space.",
    "Press Command–K.",
    "Hold the Option key.",
    "Press Option + Tab.",
    "Press Command+/ for help.",
    "Command – Enter sends it.",
    "Option—click a card to skip it.",
    "Press Command K to search.",
  ].map((text) => [text, true]),
  ...[
    "Option names must be unique.",
    "Command-line tools",
    "Option A or Option B",
    "Opt-in or Opt-Out",
  ].map((text) => [text, false]),
  ["Command failed: no such file.", false],
  // macOS's own programs, where a text names the program and not a preview.
  ...[
    "Could not open Preview.",
    "Open in Preview",
    "It opens with the Preview app.",
    "Paste it in Notes.",
    "Open it in Safari.",
    "Edit it in TextEdit.",
    "Install Xcode first.",
  ].map((text) => [text, true]),
  ...[
    "Preview unavailable.",
    "Preview only. Open this chat on its computer to edit the full message.",
    "Preview available in Codex",
    "Messages from your phone arrive here.",
    "Open in image app",
  ].map((text) => [text, false]),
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

test("a document is read by paragraphs, items and rows, without its code", () => {
  const readme = [
    "# Pelko",
    "",
    "Change it anytime in System",
    "Settings › Notifications.",
    "- Press ⌘K to search.",
    "- It lives in the tray.",
    "",
    "```sh",
    "open /Applications/Pelko.app",
    "```",
    "| key | Option-click |",
  ].join("\n");
  expect(documentTexts(readme)).toEqual([
    { line: 1, text: "# Pelko" },
    { line: 3, text: `Change it anytime in System Settings › Notifications.` },
    { line: 5, text: "- Press ⌘K to search." },
    { line: 6, text: "- It lives in the tray." },
    { line: 11, text: "| key | Option-click |" },
  ]);
  const found = macTexts(documentTexts(readme).map((text) => ({ file: "README.md", ...text })));
  expect(found.map(({ line }) => line)).toEqual([3, 5, 11]);
  expect(sourceTexts().some(({ file }) => file === "README.md")).toBe(true);
});

test("the package's texts are read: its desktop entry, its services and its description", () => {
  const entry = "[Desktop Entry]\nName=Pelko\nName[de]=Pelko\nExec=open -a Finder\nComment=Cards\n";
  expect(entryTexts(entry)).toEqual([
    { line: 2, text: "Pelko" },
    { line: 3, text: "Pelko" },
    { line: 5, text: "Cards" },
  ]);
  const cmake = '# A "Mac" of a comment.\nset(A "one\n  two") # "not this"\nset(B "say \\"hi\\"")';
  expect(cmakeTexts(cmake)).toEqual([
    { line: 2, text: "one two" },
    { line: 4, text: 'say "hi"' },
  ]);
  const files = new Set(sourceTexts().map(({ file }) => file));
  for (const file of [
    "packaging/pelko.desktop.in",
    "packaging/systemd/pelko-lid.service.in",
    "packaging/CMakeLists.txt",
  ]) {
    expect(files.has(file), file).toBe(true);
  }
});

test("the macOS-only files are left as they are", () => {
  const text = { line: 1, text: "Allow Pelko in System Settings › Privacy & Security." };
  expect(macTexts([{ file: "app/shell/dictation.cpp", ...text }])).toEqual([]);
  expect(macTexts([{ file: "app/shell/notifications.cpp", ...text }])).toHaveLength(1);
});
