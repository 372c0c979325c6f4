import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { expect, test } from "vitest";
import { Drive, type Limits } from "./support/drive";
import { ScratchHome } from "./support/home";
import { HookSession } from "./support/hook";
import { until } from "./support/wait";

const saved = (home: ScratchHome) =>
  Object.fromEntries(
    ["state.json", "settings.json"].map((name) => [name, home.read(`.pelko/${name}`)]),
  );

const leftovers = (home: ScratchHome) =>
  fs.readdirSync(home.data).filter((name) => /pelko-tmp|unreadable/.test(name));

interface Trouble {
  limits?: Limits;
  /** Makes saving fail while the application runs. */
  begin?: (home: ScratchHome) => void;
  /** Makes room again. */
  end: (home: ScratchHome, drive: Drive) => void;
}

// A file size limit turns writes past it into failures, as on a disk that is full from the first
// byte, or that fills up partway through the new state.
const lift = (_: ScratchHome, drive: Drive) =>
  execFileSync("prlimit", [`--pid=${drive.pid}`, "--fsize=unlimited"]);
const troubles: [string, Trouble][] = [
  ["the disk is full", { limits: { fileBlocks: 0 }, end: lift }],
  ["the disk fills up during a save", { limits: { fileBlocks: 2 }, end: lift }],
];
// The permissions of a folder bind everybody but the superuser.
if (process.getuid?.() !== 0) {
  troubles.push([
    "the data folder turns read-only",
    {
      begin: (home) => fs.chmodSync(home.data, 0o555),
      end: (home) => fs.chmodSync(home.data, 0o700),
    },
  ]);
}

test.each(troubles)(
  "when %s, the saved files stay whole and every failed save is reported",
  async (_, trouble) => {
    const home = new ScratchHome();
    const chat = (id: string, message: string) =>
      new HookSession(home, id).send("Stop", { last_assistant_message: message });
    let drive = await Drive.start(home);
    await chat("kept", "The build is green.");
    await drive.stop();
    const before = saved(home);
    expect(before["state.json"]).toContain("The build is green.");

    drive = await Drive.start(home, trouble.limits);
    trouble.begin?.(home);
    await chat("lost", `The tests are red. ${"Here is why. ".repeat(200)}`);
    await drive.card({ sessionId: "lost" });
    // Each failed save says so, and the queue tries again a second later.
    const failures = () =>
      drive.stderr.match(/pelko: could not write .*state\.json\.pelko-tmp-.*/g);
    await until("a second attempt", () => (failures()?.length ?? 0) >= 2);
    expect(saved(home)).toEqual(before);
    expect(leftovers(home)).toEqual([]);

    // Once there is room again, the next attempt saves what was kept in memory.
    trouble.end(home, drive);
    await until("the save", () => home.read(".pelko/state.json").includes("The tests are red."));
    expect(leftovers(home)).toEqual([]);
    expect(await drive.stop()).toBe(0);

    drive = await Drive.start(home);
    expect(drive.stderr).toBe("");
    expect((await drive.state()).deck).toMatchObject([
      { sessionId: "kept" },
      { sessionId: "lost" },
    ]);
  },
);
