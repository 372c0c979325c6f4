#!/usr/bin/env node
// Lists every text of the sources (C++ string literals, the interface's texts, the documents that
// a user reads, the README first, and what the package shows) that names a Mac, a place or a
// program of macOS, or a Mac key: Pelko runs on Linux, and its texts say "this computer", a
// terminal, the key ring, the tray, the window or the image app, and keys as "Ctrl+J".
// Exits 1 when it finds one.
// Usage: scripts/check-texts.mjs
import { realpathSync } from "node:fs";
import { sourceTexts } from "./user-texts.mjs";

/** Keys, and what a key does with the mouse, that a Mac key's name may be joined to. */
const keyNames = [
  "Enter|Return|Space|Tab|Delete|Backspace|Escape|Esc|Shift|Control|Ctrl|Alt|Option|Command|Fn",
  "Home|End|Page ?Up|Page ?Down|(Up|Down|Left|Right)( Arrow)?|Arrow ?(Up|Down|Left|Right)|F\\d{1,2}",
  "[Cc]lick|[Dd]ouble[- ]?[Cc]lick|[Dd]rag|[Tt]ap|[Kk]ey",
].join("|");
const joiner = " ?[-\u2010-\u2014\u2212] ?";
// "Option-click", "Option—click", "Opt-click", "Option drag", "Command – Enter", "Command-K",
// "Command K", "Option+/": a Mac key however it is joined, but not "Option names", "Option A",
// "Command-line" or "opt-in".
const macKey = new RegExp(
  `\\b(Command|Option|Opt)( ?\\+|${joiner}([A-Z0-9]|${keyNames})\\b|${joiner}[,.;/'\\[\\]\`=]| (${keyNames})\\b)` +
    "|\\bCommand [A-Z0-9]\\b",
);

/** Programs of macOS that some words name only in their place: "Open in Preview". */
const macProgramsByPlace =
  "Preview|Notes|Mail|Photos|Messages|Music|Console|Calendar|Contacts|Reminders|Stickies";
const macProgram = new RegExp(
  `\\b([Oo]pen(s|ed|ing)?|in|with|using|into|[Ll]aunch(es|ed)?) (the )?(${macProgramsByPlace})\\b` +
    `|\\b(${macProgramsByPlace})(\\.app| app)\\b` +
    "|\\b(Safari|TextEdit|Xcode|QuickTime|Quick Look|Activity Monitor|Disk Utility|Script Editor" +
    "|Automator|iTunes|FaceTime|iMessage|AirDrop|Time Machine|Keynote)\\b",
);

/** What a text on Linux never names, each with what to say instead. */
export const macWords = [
  [/\bMacs?\b|\bmacOS\b|\bMac ?OS\b|\bOS X\b|\bApple silicon\b/, "this computer, or Linux"],
  [/\bFinder\b/, "the file manager"],
  [/\bDock\b/, "the tray, or the window"],
  [/\bSystem (Settings|Preferences)\b/, "the desktop's settings"],
  [/\bKeychain\b/, "the key ring"],
  [/\bmenu[ -]bar\b/i, "the tray"],
  [/\bApplications folder\b|\bin Applications\b|(^|[\s"'(])\/Applications\b/, "installed"],
  [/\bLaunch(Agent|Daemon)s?\b|\blaunchctl\b|\blaunchd\b/, "a systemd user unit"],
  [/\bSpotlight\b|\bLaunchpad\b|\bMission Control\b|\bControl Cent(er|re)\b/, "what Linux has"],
  [
    /\bScreen Sharing\b|\bLogin Items\b|\bTouch ID\b|\bGatekeeper\b|\bDeveloper ID\b/,
    "what Linux has",
  ],
  // A Claude account signed in at a terminal is a "Terminal sign-in".
  [/\bTerminal\b(?! sign-in)/, "a terminal"],
  [/[⌘⌥⌃⇧⎋⏎⌫⌦⇥⏏]|\bCmd\b/, 'keys as "Ctrl+Alt+Space"'],
  [macKey, 'keys as "Ctrl+Alt+Space", and a click with a key as "Ctrl+click"'],
  [macProgram, "the image app, or what the desktop has"],
];

/**
 * The texts that are kept as they are. The cut marker, and its reader in the interface, is what
 * older computers and phones match byte for byte. The dictation file holds the paths that only
 * macOS takes.
 */
const keptTexts = ["\n\n… continues on your Mac", "… continues on your Mac"];
const keptFiles = ["app/shell/dictation.cpp"];

/**
 * A path or an identifier alone, such as where another program keeps its copies or what a window
 * calls its application, is looked for, not read.
 */
const isPath = (text) => /^\S+$/.test(text) && /[/.]\w/.test(text);

/** Each text that names what Linux does not have, as [{ file, line, text, instead }]. */
export function macTexts(texts) {
  return texts.flatMap(({ file, line, text }) => {
    if (keptFiles.includes(file) || keptTexts.includes(text) || isPath(text)) return [];
    // A line's end or a no-break space parts words as a space does.
    const words = text.replace(/\s+/g, " ");
    const found = macWords.find(([pattern]) => pattern.test(words));
    return found ? [{ file, line, text, instead: found[1] }] : [];
  });
}

// Run, rather than imported by its test.
if (realpathSync(process.argv[1] ?? "") === import.meta.filename) {
  const found = macTexts(sourceTexts());
  for (const { file, line, text, instead } of found) {
    console.error(`${file}:${line}: ${JSON.stringify(text)} names a Mac thing: say ${instead}`);
  }
  process.exit(found.length ? 1 : 0);
}
