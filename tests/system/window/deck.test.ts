import { expect, test } from "vitest";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { AppWindow, skipFirstRun } from "../support/window";

test("a hook's request appears as a card, and Enter allows it", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);

  const hook = new HookSession(home).request("Bash", {
    command: "npm publish <img src=x>",
    description: "Publish the package",
  });
  await window.waitForText("npm publish <img src=x>");
  window.press("Return");

  await window.waitForNoText("npm publish");
  const { output } = await hook.result;
  expect(output.hookSpecificOutput.decision.behavior).toBe("allow");
});
