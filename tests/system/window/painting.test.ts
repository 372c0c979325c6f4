import { setTimeout as pause } from "node:timers/promises";
import { expect, type TestContext, test } from "vitest";
import { ScratchHome } from "../support/home";
import { program } from "../support/programs";
import { until } from "../support/wait";
import { sessionBackground, startCompositor } from "../support/wayland";

/** A long card, and the shorter one below it that it settles into once answered. */
const longCard = "24 44 408 644";
const shortCard = "24 277 408 411";

/**
 * The shorter card with its soft shadow, and a dot at its lower left corner, close enough to the
 * edge that each of its frames darkens the shadow there: it blinks four times a second, for ever,
 * as a slow animation of the page does, until `stop()`.
 */
const page = `<!doctype html>
<body style="margin: 0; background: transparent">
  <div style="position: absolute; left: 24px; top: 277px; width: 408px; height: 411px;
    border-radius: 12px; background: #dddddd; box-shadow: 0 8px 24px rgba(0, 0, 0, 0.45)"></div>
  <div id="dot" style="position: absolute; left: 30px; top: 674px; width: 8px; height: 8px;
    border-radius: 4px; background: #3366cc"></div>
  <script>
    let lit = true;
    const blinking = setInterval(() => (dot.style.opacity = (lit = !lit) ? 1 : 0.2), 250);
    const stop = () => clearInterval(blinking);
  </script>
</body>`;

/** The page in a view that paints afresh as a panel's does, in a sway session of the test's own. */
async function showPage(context: TestContext) {
  const home = new ScratchHome();
  const session = await startCompositor(context, "sway", home, { width: 1280, height: 800 });
  const probe = session.launch(program("pelko-painting"), [home.write("page.html", page)]);
  let answered = 0;
  /** Gives the probe a command, and its answer once it has done it. */
  const send = async (command: string) => {
    probe.stdin.write(`${command}\n`);
    const wanted = ++answered;
    return until(`an answer to ${command}`, () => {
      if (probe.stderr.includes("pelko-painting:")) throw new Error(probe.stderr.trim());
      const lines = probe.stdout.split("\n");
      return lines.length > wanted && lines[wanted - 1];
    });
  };
  /** How often the view has painted afresh so far. */
  const painted = async () => Number(await send("count"));
  const shown = () =>
    session.swayWindows().find((node) => node.name === "Painting" && node.visible);

  /** Where the view is, once the compositor has placed its window and the page shows its card. */
  const placed = () => {
    const window = shown();
    if (!window) return undefined;
    const [x, y] = [window.rect.x + window.window_rect.x, window.rect.y + window.window_rect.y];
    const card = session.picture({ x: x + 60, y: y + 400, width: 300, height: 100 });
    const clear = session.picture({ x, y, width: 4, height: 4 }).at(2, 2) === sessionBackground;
    return card.longestBrightRun(200) >= 300 && clear && { x, y };
  };
  const { x, y } = await until("the card, beside which the view is transparent", placed);
  return { session, send, painted, dot: { x: x + 30, y: y + 674, width: 8, height: 8 } };
}

test("on sway a view that paints afresh paints over a slow endless animation near its areas' edges once, not at each of its frames, and again once the animation stops or the areas uncover something", async (context) => {
  const { session, send, painted, dot } = await showPage(context);

  // The answer leaves the long card's place uncovered, which is painted over at once.
  await send(`areas ${longCard}`);
  await send(`areas ${shortCard}`);
  await until("the view to paint afresh after the answer", async () => (await painted()) >= 1);
  // The dot goes on blinking after the answer; the view paints over it once, two seconds into it.
  await pause(3000);
  const before = await painted();
  const watched = 10_000;
  await pause(watched);
  const perSecond = ((await painted()) - before) / (watched / 1000);
  console.log(`painted afresh ${perSecond} times a second while the dot blinked`);
  // A busy machine may stop the page for more than a second, after which a frame is a change.
  expect(perSecond).toBeLessThanOrEqual(0.3);

  // A change of the areas that uncovers something is painted over, though the dot blinks on.
  const beforeTheChange = await painted();
  await send(`areas ${longCard}`);
  await send(`areas ${shortCard}`);
  await until("the view to paint afresh after the change", async () => {
    return (await painted()) > beforeTheChange;
  });
  // So is the dot's last frame, once it stops, drawn after that painting.
  const beforeTheStop = await painted();
  const lit = session.picture(dot);
  await until("the dot to blink", () => !session.picture(dot).equals(lit));
  await send("run stop()");
  await until("the view to paint afresh after the dot stopped", async () => {
    return (await painted()) > beforeTheStop;
  });
  const shots = process.env.PELKO_SCREENSHOTS;
  if (shots) session.screenshot(`${shots}/sway-painting-slow-animation.png`);
});
