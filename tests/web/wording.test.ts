/** The small functions that put errors, limits and settings into words. */
import { expect, test } from "vitest";
import { friendlyError, unreachableText } from "../../app/web/src/backend/errors";
import type { AccountRow, AgentUsage, ClaudeAuth } from "../../app/web/src/backend/records";
import { accountStateText, summaryText } from "../../app/web/src/claude/accounts";
import { errorReport } from "../../app/web/src/frame/errorReports";
import { routedSessionId, sessionRoute } from "../../app/web/src/frame/routes";
import { keysText } from "../../app/web/src/lib/keys";
import { lidStatusText } from "../../app/web/src/settings/lidStatus";
import { defaultShortcut, shortcutOf } from "../../app/web/src/settings/shortcut";
import {
  countdownText,
  hasStandardWindows,
  nextTick,
  noWindowsText,
  windowName,
} from "../../app/web/src/usage/limits";

test.each([
  ["Connection refused", true],
  [{ message: "request timed out" }, true],
  ["Account changed or disconnected. Open this computer again.", false],
  ["Reconnect to this computer first.", false],
])("%j is reworded as a network failure: %s", (error, reworded) =>
  expect(friendlyError(error)).toBe(reworded ? unreachableText : error),
);

test("an uncaught error is reported in one bounded line", () => {
  const error = Object.assign(new TypeError("x".repeat(500)), { stack: " one\n  two " });
  expect(errorReport("rejection", "/popout", error)).toBe(
    `rejection /popout: TypeError: ${"x".repeat(200)} | one < two`,
  );
  expect(errorReport("error", "/", null)).toBe("error /: (not an Error: null)");
});

test("any chat id survives its route", () => {
  expect(routedSessionId(sessionRoute("a/b?c%", null, "card"))).toBe("a/b?c%");
  expect([routedSessionId("/thread/%"), sessionRoute("@pelko/remote/[]", null)]).toEqual([
    "%",
    "/",
  ]);
});

const limit = (minutes: number | null, resetsAt: number | null = null) => ({
  minutes,
  resetsAt,
  usedPercent: 0,
  observedAt: 0,
});
const usage = (...windows: AgentUsage["windows"]): AgentUsage[] => [
  { agent: "codex", label: "", status: "reported", windows },
];

test("limit windows are named, and the header names only the usual pair", () => {
  expect([null, 10_080, 1440, 300, 90].map((minutes) => windowName(limit(minutes)))).toEqual([
    "Quota",
    "Weekly",
    "1-day",
    "5-hour",
    "90-min",
  ]);
  expect(
    [usage(limit(300), limit(10_080)), usage(limit(1440), limit(10_080)), usage()].map(
      hasStandardWindows,
    ),
  ).toEqual([true, false, false]);
});

test("a row without limits tells whether its agent reported none or could not be read", () => {
  const row = (label: string): AgentUsage => ({
    agent: "codex",
    label,
    status: "unavailable",
    windows: [],
  });
  expect([row("ChatGPT"), row("")].map(noWindowsText)).toEqual([
    "Codex hasn’t reported limits for this account.",
    "Pelko couldn’t read its usage just now. Refresh to try again.",
  ]);
});

test("a countdown's clock ticks exactly when its text changes", () => {
  const window = limit(300, 3690);
  const texts: string[] = [];
  for (let now = 0; now < Infinity; now = nextTick(usage(window), now)) {
    if (now > 0) expect(countdownText(window, now - 1)).toBe(texts.at(-1));
    texts.push(countdownText(window, now));
  }
  expect([...texts.slice(1, 4), ...texts.slice(-2)]).toEqual([
    "Resets in 1h 1m",
    "Resets in 1h 0m",
    "Resets in 59m",
    "Resets in 1m",
    "Refresh for new limits",
  ]);
});

test("summaries fall to the first account that can answer", () => {
  const account = (id: string, outOfUsage: boolean): AccountRow => ({
    id,
    name: id,
    isTerminal: id === "terminal",
    status: "signedIn",
    outOfUsage,
  });
  const auth = (...accounts: AccountRow[]) =>
    ({ status: "signedIn", attempt: "idle", accounts }) as ClaudeAuth;
  const three = auth(account("terminal", true), account("work", false), account("home", false));
  expect(three.accounts!.map((each) => accountStateText(three, each))).toEqual([
    "Out of usage · skipped until Pelko restarts",
    "Signed in · writes your summaries",
    "Signed in",
  ]);
  expect(summaryText(auth(account("terminal", true), account("work", true)))).toMatch(
    /^Every Claude account is out of usage/,
  );
});

const withoutSummary = "so Claude cards show the agent's message without a summary";
const row = (id: string, status: AccountRow["status"], outOfUsage = false): AccountRow => ({
  id,
  name: id,
  isTerminal: false,
  status,
  outOfUsage,
});

test.each<[string, ClaudeAuth["status"], AccountRow[], string]>([
  ["no tool", "missing", [], "Claude's command-line tool is not installed."],
  ["the terminal's sign-in gone", "signedOut", [], `Not signed in, ${withoutSummary}.`],
  [
    "the one account out of usage",
    "signedIn",
    [row("work", "signedIn", true)],
    `Out of usage, ${withoutSummary} until Pelko restarts or it signs in again.`,
  ],
  [
    "every account signed out",
    "signedIn",
    [row("work", "signedOut"), row("home", "signedOut")],
    `No Claude account is signed in, ${withoutSummary}.`,
  ],
])("with %s, the summaries row says why cards go without", (_, status, accounts, text) =>
  expect(summaryText({ status, attempt: "idle", accounts } as ClaudeAuth)).toBe(text),
);

test("a shortcut needs a modifier and a key that is none", () => {
  const press = (code: string, held: object) =>
    shortcutOf({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...held });
  expect([
    press("KeyK", { metaKey: true, ctrlKey: true }),
    press("ShiftLeft", { shiftKey: true }),
    press("KeyK", {}),
  ]).toEqual(["Control+Super+KeyK", undefined, undefined]);
});

test.each([
  [defaultShortcut, "Ctrl+Alt+Space"],
  ["Control+Super+KeyK", "Ctrl+Super+K"],
  ["Shift+Alt+ArrowUp", "Shift+Alt+Up"],
  ["Alt+Digit1", "Alt+1"],
  ["Control+Enter", "Ctrl+Enter"],
  ["Escape", "Esc"],
])("keys stored as %s read %s", (keys, text) => expect(keysText(keys)).toBe(text));

test("the closed-lid status speaks of this computer and what keeps it awake here", () => {
  const phases = ["unsupported", "unavailable", "setup", "registrationFailed", "approval", "off"]
    .concat(["connecting", "unlock", "busy", "hot", "conflict", "failed", "restore"])
    .concat(["sleepFailed", "active", "ready", "unreachable"]);
  const texts = phases.map((phase) =>
    lidStatusText({ phase, powered: true, hours: 4, enabled: true }),
  );
  expect(
    texts.filter((text) => /\bMac\b|macOS|System Settings|Login Items|Applications/.test(text)),
  ).toEqual([]);
  expect(lidStatusText({ phase: "ready", powered: false, hours: 4, enabled: true })).toBe(
    "Paused on battery. Plug in and lock your computer to start a session.",
  );
  expect(texts[0]).toBe("Closed-lid sessions require systemd.");
});
