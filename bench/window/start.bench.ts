import { execFileSync } from "node:child_process";
import { test } from "vitest";
import { VirtualDesktop } from "../../tests/system/support/desktop";
import { ScratchHome } from "../../tests/system/support/home";
import { program } from "../../tests/system/support/programs";
import { until } from "../../tests/system/support/wait";
import { skipFirstRun } from "../../tests/system/support/window";
import { median, reportRatio } from "../support/measure";

const runs = 9;
/** A window that shows no more than its background has fewer colours than the deck's screen. */
const paintedColours = 20;

/** The number of colours in the window, or 0 while it cannot be pictured. */
function coloursOf(home: ScratchHome, window: string): number {
  const picture = home.path("window.png");
  const options = { env: home.env, stdio: "pipe" } as const;
  try {
    execFileSync("import", ["-window", window, picture], options);
    return Number(execFileSync("convert", [picture, "-format", "%k", "info:"], options));
  } catch {
    return 0;
  }
}

/** From the start of the program to its main window, painted, on the desktop. */
async function startToPaint(desktop: VirtualDesktop, home: ScratchHome, name: string) {
  const started = performance.now();
  const application = desktop.launch(program(name));
  const window = await until("the painted window", () => {
    const window = desktop.findWindow("Pelko");
    return window && coloursOf(home, window) >= paintedColours && window;
  });
  const ms = performance.now() - started;
  // Closing the window quits, so that the next start finds no copy to hand over to.
  desktop.close(window);
  await application.exited;
  return ms;
}

test("the desktop's start", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const desktop = await VirtualDesktop.start(home);
  // pelko-automated is the same desktop linked whole into one program, as pelko was before the
  // window became a module. In turns, so that both meet the same load.
  const module: number[] = [];
  const whole: number[] = [];
  for (let run = 0; run < runs; run++) {
    module.push(await startToPaint(desktop, home, "pelko"));
    whole.push(await startToPaint(desktop, home, "pelko-automated"));
  }
  reportRatio(
    "From the start to the painted window, with the desktop as a module against linked whole",
    median(module),
    median(whole),
    1.1,
  );
});
