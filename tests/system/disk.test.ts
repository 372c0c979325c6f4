import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { expect, type TestContext, test } from "vitest";
import { Drive, type Limits } from "./support/drive";
import { ScratchHome } from "./support/home";
import { HookSession } from "./support/hook";
import { HostCommand, hostCli } from "./support/host";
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
  "when %s, the saved files stay whole and the failed saves are reported",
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
    // The failure is logged once, not at each attempt of the queue, which tries again a second
    // later.
    const failures = () =>
      drive.stderr.match(/pelko: could not write .*state\.json\.pelko-tmp-.*/g) ?? [];
    await until("a failed save", () => failures().length > 0);
    expect(saved(home)).toEqual(before);
    expect(leftovers(home)).toEqual([]);

    // Once there is room again, the next attempt saves what was kept in memory.
    trouble.end(home, drive);
    await until("the save", () => home.read(".pelko/state.json").includes("The tests are red."));
    // The line comes once the file is in place, and reaches the test's pipe a moment later.
    const worksAgain = `pelko: saving to ${home.data} works again`;
    await until("the word that saving works again", () => drive.stderr.includes(worksAgain));
    expect(leftovers(home)).toEqual([]);
    expect(failures()).toHaveLength(1);
    expect(await drive.stop()).toBe(0);

    drive = await Drive.start(home);
    expect(drive.stderr).toBe("");
    expect((await drive.state()).deck).toMatchObject([
      { sessionId: "kept" },
      { sessionId: "lost" },
    ]);
  },
);

test("a saved deck that Pelko could neither read nor copy aside is left alone, and a quit beside it ends well", async () => {
  const home = new ScratchHome();
  // A folder where the file should be can be neither read nor copied.
  home.write(".pelko/state.json/kept", "");
  const drive = await Drive.start(home);
  await new HookSession(home, "chat").send("Stop", { last_assistant_message: "Done." });
  await drive.card({ sessionId: "chat" });
  expect((await drive.state()).deck.map((card) => card.title)).not.toContain(
    "Pelko can't save right now",
  );
  expect(await drive.stop()).toBe(0);
  expect(drive.stderr).not.toContain("could not save its last changes");
  expect(home.read(".pelko/state.json/kept")).toBe("");
});

const cantSave = "Pelko can't save right now";

/**
 * Gives the data folder a small file system of its own, as a disk of its own that fills up or
 * fails, for as long as the test runs.
 */
function smallDisk(home: ScratchHome, skip: (reason: string) => never) {
  fs.mkdirSync(home.data, { recursive: true, mode: 0o700 });
  const mount = (...words: string[]) => execFileSync("mount", words, { stdio: "pipe" });
  const unmount = () => execFileSync("umount", ["--lazy", home.data], { stdio: "pipe" });
  try {
    mount("-t", "tmpfs", "-o", "size=1m,mode=0700", "pelko-data", home.data);
  } catch (error) {
    skip(`no folder can be mounted here: ${(error as Error).message}`);
  }
  let mounts = 1;
  const filler = path.join(home.data, "filler");
  return {
    fill() {
      const file = fs.openSync(filler, "w");
      const block = Buffer.alloc(4096, 1);
      try {
        for (;;) fs.writeSync(file, block);
      } catch (error) {
        if ((error as NodeJS.ErrnoException).code !== "ENOSPC") throw error;
      } finally {
        fs.closeSync(file);
      }
    },
    empty: () => fs.rmSync(filler),
    // The files that Pelko holds open keep their own file system from turning read-only, but a
    // read-only view of it laid over it binds every path from then on, as a failing disk does.
    turnReadOnly() {
      mount("--bind", "-o", "ro", home.data, home.data);
      mounts++;
    },
    unmount() {
      for (; mounts > 0; mounts--) unmount();
    },
  };
}

/**
 * Runs a test in a new home whose data folder is such a small disk, unmounted when the test ends,
 * however it ends.
 */
async function onSmallDisk(
  context: TestContext,
  run: (home: ScratchHome, disk: ReturnType<typeof smallDisk>) => Promise<void>,
) {
  const home = new ScratchHome();
  const disk = smallDisk(home, (reason) => context.skip(reason));
  try {
    await run(home, disk);
  } finally {
    disk.unmount();
  }
}

const notices = async (drive: Drive) =>
  (await drive.state()).deck.filter((card) => card.title === cantSave);

test("a full disk is told in the deck while saves fail, and what it kept is saved once there is room", (context) =>
  onSmallDisk(context, async (home, disk) => {
    let drive = await Drive.start(home);
    disk.fill();
    for (const id of ["one", "two", "three"]) {
      await new HookSession(home, id).send("Stop", {
        last_assistant_message: `Chat ${id} is done.`,
      });
      await drive.card({ sessionId: id });
    }
    const notice = await drive.card({ title: cantSave });
    expect(notice.body).toBe(
      `Pelko could not save to ${home.data} (No space left on device). Your cards and answers ` +
        "are kept while Pelko runs, but would be lost if it stopped. It keeps trying, and this " +
        "card goes once a save works.",
    );
    expect(await notices(drive)).toHaveLength(1);

    disk.empty();
    await until("the notice to go", async () => (await notices(drive)).length === 0);
    await until("the save", () => home.read(".pelko/state.json").includes("Chat three is done."));
    // A kill loses nothing that was saved.
    await drive.stop("SIGKILL");
    drive = await Drive.start(home);
    expect((await drive.state()).deck).toMatchObject([
      { sessionId: "one" },
      { sessionId: "two" },
      { sessionId: "three" },
    ]);
    expect(await drive.stop()).toBe(0);
  }));

test("a data folder that turns read-only is told in the deck, and a quit that cannot save fails", (context) =>
  onSmallDisk(context, async (home, disk) => {
    const drive = await Drive.start(home);
    disk.turnReadOnly();
    await new HookSession(home, "lost").send("Stop", { last_assistant_message: "Unsaved." });
    expect((await drive.card({ title: cantSave })).body).toContain(
      `Pelko could not save to ${home.data} (Read-only file system).`,
    );

    expect(await drive.stop()).toBe(1);
    expect(drive.stderr).toContain(
      `Pelko: Pelko could not save its last changes to ${home.data}; what changed since its ` +
        "last save is lost.",
    );
  }));

test("a host whose last save fails says so to the command that stopped it, and by its exit status", (context) =>
  onSmallDisk(context, async (home, disk) => {
    home.write(".pelko/host-config.json", { agents: ["claude"], watch: true });
    const serve = new HostCommand(home, ["serve"]);
    await serve.shows("The Pelko host is running.");
    disk.turnReadOnly();
    await new HookSession(home, "lost").send("Stop", { last_assistant_message: "Unsaved." });
    await until("a failed save", () => serve.errors.includes("could not write"));

    const lost =
      `Pelko could not save its last changes to ${home.data}; what changed since its last save ` +
      "is lost.";
    expect(await hostCli(home, "stop")).toMatchObject({ status: 1, stderr: `Pelko: ${lost}\n` });
    expect(await serve.exited).toBe(1);
    expect(serve.errors).toContain(`Pelko: ${lost}\n`);
  }));
