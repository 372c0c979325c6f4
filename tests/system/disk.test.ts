import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { expect, test } from "vitest";
import { Drive } from "./support/drive";
import { ScratchHome } from "./support/home";
import { HookSession } from "./support/hook";
import { until } from "./support/wait";

const saved = (home: ScratchHome) =>
  Object.fromEntries(
    ["state.json", "settings.json"].map((name) => [name, home.read(`.pelko/${name}`)]),
  );

const leftovers = (home: ScratchHome) =>
  fs.readdirSync(home.data).filter((name) => /pelko-tmp|unreadable/.test(name));

// A file size limit turns writes past it into failures, as on a disk that is full from the first
// byte, or that fills up partway through the new state.
test.each([
  ["nothing can be written", 0],
  ["the disk fills up during a save", 2],
])("when %s, the saved files stay whole and every failed save is reported", async (_, blocks) => {
  const home = new ScratchHome();
  const chat = (id: string, message: string) =>
    new HookSession(home, id).send("Stop", { last_assistant_message: message });
  let drive = await Drive.start(home);
  await chat("kept", "The build is green.");
  await drive.stop();
  const before = saved(home);
  expect(before["state.json"]).toContain("The build is green.");

  drive = await Drive.start(home, { fileBlocks: blocks });
  await chat("lost", `The tests are red. ${"Here is why. ".repeat(200)}`);
  await drive.card({ sessionId: "lost" });
  // Each failed save says so, and the queue tries again a second later.
  const failures = () => drive.stderr.match(/pelko: could not write .*state\.json\.pelko-tmp-.*/g);
  await until("a second attempt", () => (failures()?.length ?? 0) >= 2);
  expect(saved(home)).toEqual(before);
  expect(leftovers(home)).toEqual([]);

  // Once there is room again, the next attempt saves what was kept in memory.
  execFileSync("prlimit", [`--pid=${drive.pid}`, "--fsize=unlimited"]);
  await until("the save", () => home.read(".pelko/state.json").includes("The tests are red."));
  expect(leftovers(home)).toEqual([]);
  expect(await drive.stop()).toBe(0);

  drive = await Drive.start(home);
  expect(drive.stderr).toBe("");
  expect((await drive.state()).deck).toMatchObject([{ sessionId: "kept" }, { sessionId: "lost" }]);
});
