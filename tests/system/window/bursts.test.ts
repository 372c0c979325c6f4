import { expect, test } from "vitest";
import { installClaude } from "../support/claude";
import { ScratchHome } from "../support/home";
import { ScriptedModel } from "../support/model";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

test("a burst of snapshots has the routines screen and the switcher ask once", async () => {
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
  window.press("ctrl+k");
  await until("the switcher", () =>
    window.run(() => document.querySelector('[aria-label="Find a session"]') !== null),
  );

  // Counts what the page asks and the snapshots it hears, while a setting goes off and on in
  // quick turns, a snapshot each.
  const counts = await window.run(async () => {
    const shell = (globalThis as any).pelko;
    // The page's calls leave through the web view's message handler as a secret and a call's JSON.
    const handlers = Object.getPrototypeOf((globalThis as any).webkit.messageHandlers.pelko);
    const post = handlers.postMessage;
    const asked: Record<string, number> = {};
    handlers.postMessage = function (this: unknown, text: string) {
      const { command } = JSON.parse(text.slice(text.indexOf("{")));
      asked[command] = (asked[command] ?? 0) + 1;
      return post.call(this, text);
    };
    let snapshots = 0;
    const stop = shell.listen("state_changed", () => snapshots++);
    const { settings } = await shell.invoke("get_state");
    // One after another, since changes that overlap may share a snapshot.
    for (const crossHelp of [false, true, false, true, false, true])
      await shell.invoke("set_settings", { settings: { ...settings, crossHelp } });
    await new Promise((done) => setTimeout(done, 1000));
    stop();
    handlers.postMessage = post;
    return { asked, snapshots };
  });
  expect(counts.snapshots).toBeGreaterThan(2);
  expect(counts.asked).toMatchObject({ list_routines: 1, found_routines: 1, search_sessions: 1 });
});
