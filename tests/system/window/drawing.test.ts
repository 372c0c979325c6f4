import { test } from "vitest";
import fs from "node:fs";
import { expect } from "vitest";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

test("a tooltip goes with its button, also when the pointer rests", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const { desktop } = window;
  new HookSession(home).request("Bash", { command: "make test" });
  await window.waitForText("make test");
  const { x, y } = desktop.frameOf(desktop.findWindow("Pelko")!);
  const button = await window.run(() => {
    const { left, top, width, height } = [...document.querySelectorAll("button")]
      .find((button) => button.title === "Allow once")!
      .getBoundingClientRect();
    return { x: left + width / 2, y: top + height / 2 };
  });
  desktop.xdotool("mousemove", Math.round(x + button.x), Math.round(y + button.y));
  await until("the button's tooltip", () => desktop.showsTooltip());
  const { deck } = await window.invoke("get_state");
  await window.invoke("answer", { answer: { cardId: deck[0].id, action: "primary" } });
  await window.waitForText("All clear.");
  await until("the tooltip to go", () => !desktop.showsTooltip());
});

/** The labels of buttons that the page cuts short. */
const cutLabels = (window: AppWindow) =>
  window.run(() =>
    [...document.querySelectorAll<HTMLElement>("button .truncate")]
      .filter((label) => label.offsetWidth > 0 && label.scrollWidth > label.clientWidth)
      .map((label) => label.innerText),
  );

test("at 390 px the set-up shows every button's label whole", async () => {
  const home = new ScratchHome();
  fs.mkdirSync(home.path(".claude"));
  const window = await AppWindow.open(home);
  window.desktop.xdotool("windowsize", window.desktop.findWindow("Pelko")!, 390, 800);
  await until("the narrow page", () => window.run(() => innerWidth === 390));
  await window.click("Set up Pelko");
  await window.click("Connect agents and pair phone");

  const steps = [
    "Connect your agents",
    "Sign in for summaries",
    "Get a nudge when an agent needs you",
    "Keep Pelko close",
    "Answer from your phone",
  ];
  for (const step of steps) {
    await window.waitForText(step);
    expect(await cutLabels(window), step).toEqual([]);
    window.press("Left");
    await window.waitForNoText(step);
  }
});
