import { expect, test } from "vitest";
import type { Routine } from "../../../app/web/src/backend/records";
import { installClaude } from "../support/claude";
import { ScratchHome } from "../support/home";
import { ScriptedModel } from "../support/model";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

const report = [
  "I went through last night's build.",
  "",
  "Nightly build is green",
  "- All 212 tests pass",
  "- The bundle is 3% smaller",
  "Needs you: none",
].join("\n");

test("a routine made in the window runs on demand and its short report comes to the deck", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const model = await ScriptedModel.start({ text: report });
  installClaude(home, model);
  const window = await AppWindow.open(home);

  await window.click("Routines");
  await window.waitForText("No routines yet");
  await window.click("New routine");
  await window.waitForText("What should it do?");
  await window.type("Check the nightly build");
  await until("the prompt to be typed", () =>
    window.run(() => document.querySelector("textarea")?.value === "Check the nightly build"),
  );
  await window.click("Save routine");
  await window.waitForText("is saved. It first runs");

  const [saved] = home.readJson<Routine[]>(".pelko/routines.json");
  expect(saved).toMatchObject({
    prompt: "Check the nightly build",
    agent: "claude",
    schedule: { kind: "daily", at: "09:00" },
    brief: true,
    enabled: true,
  });

  await window.click("Run now");
  await until("the run to be recorded", () => {
    const [routine] = home.readJson<Routine[]>(".pelko/routines.json");
    return routine?.lastRun?.outcome === "done";
  });
  await window.waitForText("Nightly build is green");
  await window.run(() => {
    location.hash = "#/";
  });
  await window.waitForText("The bundle is 3% smaller");
});
