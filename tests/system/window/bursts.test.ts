import { expect, test } from "vitest";
import { installClaude } from "../support/claude";
import { ScratchHome } from "../support/home";
import { ScriptedModel } from "../support/model";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

/** How long the page lets a burst of snapshots last before it reads again what they changed. */
const burstMs = 150;
/** The page's clock counts whole milliseconds, so a gap that it measures may be one short. */
const clockTickMs = 1;

/** When, in the page's own milliseconds, it asked each command and heard each snapshot. */
interface Heard {
  asked: Record<string, number[]>;
  snapshots: number[];
  burstAt?: number;
}

test("a burst of snapshots has the routines screen and the switcher ask once for it", async () => {
  const home = new ScratchHome();
  installClaude(home, await ScriptedModel.start());
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const routine = {
    name: "Check the build",
    prompt: "Check the build",
    agent: "claude",
    effort: "medium",
    folder: "",
    schedule: { kind: "daily", at: "08:30" },
    enabled: true,
    brief: false,
    recap: false,
  };
  await window.invoke("create_routine", { routine });
  await window.run(() => void (location.hash = "#/routines"));
  await window.waitForText("Every day at 08:30");
  // Notes when the page asks what and when it hears a snapshot, from before the switcher opens,
  // while a setting goes off and on in quick turns, a snapshot each.
  await window.run(() => {
    const page = globalThis as any;
    // The page's calls leave through the web view's message handler as a secret and a call's JSON.
    const handlers = Object.getPrototypeOf(page.webkit.messageHandlers.pelko);
    const post = handlers.postMessage;
    const heard: Heard = { asked: {}, snapshots: [] };
    handlers.postMessage = function (this: unknown, text: string) {
      const { command } = JSON.parse(text.slice(text.indexOf("{")));
      (heard.asked[command] ??= []).push(performance.now());
      return post.call(this, text);
    };
    page.pelko.listen("state_changed", () => heard.snapshots.push(performance.now()));
    page.heard = heard;
  });
  await window.press("ctrl+k");
  await until("the switcher", () =>
    window.run(() => document.querySelector('[aria-label="Find a session"]') !== null),
  );

  // The switcher reads again while the chats are still being read from disk; the burst comes
  // once it has all of them.
  const heardSoFar = () => window.run((): Heard => (globalThis as any).heard);
  await until(
    "the switcher's first search",
    async () => (await heardSoFar()).asked.search_sessions,
  );
  await window.waitForNoText("Looking through older sessions");
  await window.run(async () => {
    const shell = (globalThis as any).pelko;
    (globalThis as any).heard.burstAt = performance.now();
    const { settings } = await shell.invoke("get_state");
    // One after another, since changes that overlap may share a snapshot.
    for (const crossHelp of [false, true, false, true, false, true])
      await shell.invoke("set_settings", { settings: { ...settings, crossHelp } });
  });

  // However slowly the snapshots come, each screen reads again once they have all come. Each of
  // its readings waits a burst's length after a snapshot that came since the reading before, so
  // in the time from the first snapshot to its last reading it reads at most once a burst, and
  // once more for a snapshot that came before the changes.
  const readers = ["list_routines", "found_routines", "search_sessions"];
  const heard = await until("each screen to read again after the last snapshot", async () => {
    const heard = await heardSoFar();
    const last = Math.max(...heard.snapshots);
    const readAgain = readers.every((command) => (heard.asked[command]?.at(-1) ?? 0) > last);
    return readAgain && heard;
  });
  const snapshots = heard.snapshots.filter((at) => at > heard.burstAt!);
  expect(snapshots.length).toBeGreaterThan(0);
  for (const command of readers) {
    const asked = heard.asked[command]!.filter((at) => at > heard.burstAt!);
    const span = asked.at(-1)! - snapshots[0]!;
    const when = `${command} asked at ${asked.join(", ")} ms, with snapshots at ${snapshots.join(", ")}`;
    expect(asked.length, when).toBeLessThanOrEqual(1 + Math.floor((span + clockTickMs) / burstMs));
  }
});
