import fs from "node:fs";
import { setTimeout as pause } from "node:timers/promises";
import { test } from "vitest";
import { ScratchHome } from "../../tests/system/support/home";
import { until } from "../../tests/system/support/wait";
import { sessionBackground, startCompositor } from "../../tests/system/support/wayland";
import { AppWindow, skipFirstRun } from "../../tests/system/support/window";
import { reportAmount } from "../support/measure";

const settlingMs = 10_000;
const watchedMs = 30_000;
const msPerTick = 10;

/** The processor time of the application and of its web engine's processes in that home. */
function processorMs(home: ScratchHome): number {
  let ticks = 0;
  for (const pid of fs.readdirSync("/proc").filter(Number)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      if (!/\((pelko|WebKitWebProc|WebKitNetwork|WebKitGPU)/.test(stat)) continue;
      if (!fs.readFileSync(`/proc/${pid}/environ`, "utf8").includes(home.root)) continue;
      const [user, system] = stat.split(") ")[1]!.split(" ").slice(11, 13);
      ticks += Number(user) + Number(system);
    } catch {
      // It ended meanwhile.
    }
  }
  return ticks * msPerTick;
}

/** The share of a core that the application takes, all processes, once it has settled. */
async function idleShare(home: ScratchHome): Promise<number> {
  await pause(settlingMs);
  const before = processorMs(home);
  await pause(watchedMs);
  return (100 * (processorMs(home) - before)) / watchedMs;
}

test("the idle application", async () => {
  const home = new ScratchHome();
  skipFirstRun(home, { edgeTab: true });
  const { desktop } = await AppWindow.open(home);
  await until("the edge tab", () => desktop.findWindow("Pelko", "edge"));
  const share = await idleShare(home);
  reportAmount("Idle with the edge tab showing, all processes", share, "% of a core", 1);
});

test("the idle application on Wayland", async (context) => {
  const home = new ScratchHome();
  skipFirstRun(home, { edgeTab: true });
  const session = await startCompositor(context, "sway", home);
  await AppWindow.open(home, session);
  // The tab is a layer surface, which no query of the compositor's lists: it shows on the screen.
  const tabMiddle = { x: 1279, y: 400, width: 1, height: 1 };
  await until("the edge tab", () => session.picture(tabMiddle).at(0, 0) !== sessionBackground);
  const share = await idleShare(home);
  reportAmount(
    "Idle with the edge tab showing under Wayland, all processes",
    share,
    "% of a core",
    1,
  );
});
