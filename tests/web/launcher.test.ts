import { describe, expect, test, vi } from "vitest";
import type { Routine, Schedule } from "../../app/web/src/backend/records";
import {
  readAgentChoices,
  readLastStart,
  readyAgent,
  resolveChoice,
  startProblem,
} from "../../app/web/src/launcher/choices";
import {
  formOfQuery,
  formOfRoutine,
  launchKind,
  launchTitles,
  routineName,
  scheduleOf,
} from "../../app/web/src/launcher/launch";
import { agoText, nextRunText, scheduleText } from "../../app/web/src/routines/schedule";
import { sampleAgents } from "../../app/web/src/sample/agents";

const at = (day: number, hour: number, minute = 0) =>
  new Date(2030, 0, day, hour, minute).toISOString();
const now = Date.parse(at(1, 10));

test.each([
  [{}, { model: "claude-opus-5", effort: "medium", permission: "ask" }, false],
  [
    { model: "sonnet", effort: "max", permission: "plan" },
    { model: "claude-sonnet-5", effort: "max", permission: "plan" },
    false,
  ],
  [
    { model: "claude-haiku-5", effort: "max", permission: "gone" },
    { model: "claude-haiku-5", permission: "ask" },
    false,
  ],
  [{ model: "retired", effort: "low" }, { model: "retired", effort: "low" }, true],
] as const)("the saved choice %j", (saved, choice, unavailable) => {
  const selection = resolveChoice(sampleAgents()[0]!.options, saved);
  expect([selection.choice, selection.unavailable]).toEqual([choice, unavailable]);
});

test.each([
  ["claude", {}, undefined],
  ["claude", { signedIn: false }, false],
  ["claude", { found: false }, true],
  ["codex", { canConnect: false }, true],
  ["antigravity", { connected: false }, true],
] as const)("%s with %j blocks the start: %s", (agent, found, blocks) => {
  expect(
    startProblem(
      agent,
      sampleAgents().map((each) => ({ ...each, ...found })),
    )?.blocksStart,
  ).toBe(blocks);
});

test("a signed-out agent says how to sign in, and a new chat starts with one that can run, else one that may", () => {
  const agents = (changes: Record<string, object>) =>
    sampleAgents().map((each) => ({ ...each, ...changes[each.agent] }));
  const codexOut = agents({ codex: { signedIn: false } });
  expect(startProblem("codex", codexOut)?.message).toBe(
    "Codex was signed out at the last check. If you've signed in since, you can start now. To sign in, run codex login in a terminal.",
  );
  const noClaude = { found: false, connected: false, canConnect: false };
  const firstUse = { claude: noClaude, antigravity: noClaude };
  expect(readyAgent(agents(firstUse))).toBe("codex");
  expect(readyAgent(agents({ ...firstUse, codex: { signedIn: false } }))).toBe("codex");
  const antigravity = { connected: true };
  expect(readyAgent(agents({ claude: noClaude, codex: { signedIn: false }, antigravity }))).toBe(
    "antigravity",
  );
  expect(readyAgent(agents({ codex: { signedIn: false } }))).toBe("claude");
  expect(readyAgent(undefined)).toBeUndefined();
});

test("stored choices that are damaged count for nothing", () => {
  const stored = (text: string) => vi.stubGlobal("localStorage", { getItem: () => text });
  stored(
    '{"agent":"codex","folder":"","effort":"extreme","claude":{"model":"opus","effort":"extreme","permission":7},"grok":{}}',
  );
  expect([readLastStart(), readAgentChoices()]).toEqual([undefined, { claude: { model: "opus" } }]);
  stored("{");
  expect([readLastStart(), readAgentChoices()]).toEqual([undefined, {}]);
});

test.each([
  ["check the logs for the errors", "Check the logs"],
  ["the", "The"],
  [" Hello,  world! ", "Hello world"],
])("%j names a routine %j", (message, name) => expect(routineName(message)).toBe(name));

// The screen's header and the sidebar's mark say what the form makes, also once its timing changed.
test.each([
  ["/new", undefined, "New chat"],
  ["/new?folder=%2Fsrv%2Fapp", "daily", "New routine"],
  ["/new?when=daily", undefined, "New routine"],
  ["/new?when=weekly&prompt=Check", undefined, "New routine"],
  ["/new?when=daily", "now", "New chat"],
  ["/new?when=sometimes", undefined, "New chat"],
  ["/new?edit=r1", undefined, "Edit routine"],
  ["/new?edit=r1", "now", "Edit routine"],
] as const)("the launcher on %s, timing %s, is titled %s", (route, chosen, title) => {
  expect(launchTitles[launchKind(route, chosen)]).toBe(title);
});

describe("schedules", () => {
  test.each([
    ["0", 1],
    ["", 1],
    ["500", 168],
    ["6", 6],
  ])("every %j hours", (hours, every) => {
    expect(scheduleOf({ ...formOfQuery(new URLSearchParams("when=hours")), hours })).toEqual({
      kind: "hours",
      every,
    });
  });

  test.each([
    ["keeps its instant when the time is untouched", at(9, 7, 30), undefined, at(9, 7, 30)],
    ["keeps its date when the time changes", at(9, 7, 30), "08:00", at(9, 8)],
    ["falls back on the time when that instant has passed", at(1, 12), "08:00", "08:00"],
    ["keeps a bare time as written", "9:05", undefined, "9:05"],
  ])("an edited single run %s", (_, stored, typed, saved) => {
    const schedule: Schedule = { kind: "once", at: stored };
    const form = formOfRoutine({ schedule } as Routine);
    expect(scheduleOf({ ...form, at: typed ?? form.at }, schedule, now)).toEqual({
      kind: "once",
      at: saved,
    });
  });

  test("in words", () => {
    const schedules: Schedule[] = [
      { kind: "weekly", day: " Tuesday", at: "09:00" },
      { kind: "hours", every: 1 },
      { kind: "once", at: at(9, 7, 30) },
    ];
    expect(schedules.map(scheduleText)).toEqual([
      "Tuesdays at 09:00",
      "Every hour",
      "Once at 07:30",
    ]);
    expect(
      [at(1, 9), at(1, 10, 59), at(1, 21), at(1, 23), at(2, 23), at(3, 0)].map((time) =>
        nextRunText(time, now),
      ),
    ).toEqual([
      "now",
      "in 59 min",
      "in 11 h",
      "today at 23:00",
      "tomorrow at 23:00",
      "Thu at 00:00",
    ]);
    expect(
      [at(1, 10), at(1, 7, 20), at(0, 8), at(-2, 10)].map((time) => agoText(time, now)),
    ).toEqual(["just now", "3 h ago", "yesterday", "3 days ago"]);
  });
});
