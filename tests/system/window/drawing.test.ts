import { test } from "vitest";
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
