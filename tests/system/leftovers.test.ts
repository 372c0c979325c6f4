import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import { expect, test } from "vitest";
import { ScratchHome } from "./support/home";
import { checkLeftovers } from "./support/leftovers";
import { ProgramHung, runProgram, spawnProgram } from "./support/run";
import { until } from "./support/wait";

/** Whether that process still runs, as opposed to having ended or waiting for its parent. */
function runs(pid: number): boolean {
  try {
    return !fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]!.startsWith("Z");
  } catch {
    return false;
  }
}

test("a program that outlives its test in the test's home fails the test, named, and is ended", async () => {
  const home = new ScratchHome();
  // A session of its own, as a daemon takes, so that no clean-up of the test's programs ends it.
  const daemon = spawn("setsid", ["sleep", "600"], { env: home.env, stdio: "ignore" });
  daemon.unref();
  const pid = await until("the daemon", () =>
    fs
      .readdirSync("/proc")
      .map(Number)
      .find((other) => {
        try {
          const environment = fs.readFileSync(`/proc/${other}/environ`, "utf8");
          const command = fs.readFileSync(`/proc/${other}/cmdline`, "utf8");
          return command === "sleep\u0000600\u0000" && environment.includes(`HOME=${home.root}\0`);
        } catch {
          return false;
        }
      }),
  );

  await expect(checkLeftovers()).rejects.toThrow(`process ${pid} (S) in ${home.root}: sleep 600`);
  await until("the daemon to be ended", () => !runs(pid));
  await expect(checkLeftovers()).resolves.toBeUndefined();
});

test("a mount left in the test's home fails the test, named, and is unmounted", async (context) => {
  const home = new ScratchHome();
  const point = home.path(".runtime/doc");
  fs.mkdirSync(point, { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "leftover", point], { stdio: "pipe" });
  } catch (error) {
    context.skip(`no folder can be mounted here: ${(error as Error).message}`);
  }

  await expect(checkLeftovers()).rejects.toThrow(`the mount at ${point}`);
  expect(fs.readFileSync("/proc/self/mountinfo", "utf8")).not.toContain(` ${point} `);
});

test.each([
  { what: "never ends", script: "exec sleep 600", leftBehind: 0 },
  {
    what: "leaves a program holding its output",
    script: "sleep 600 & echo started",
    leftBehind: 1,
  },
])(
  "a program waited for synchronously that $what fails, named, and what it left is ended",
  async ({ script, leftBehind }) => {
    const home = new ScratchHome();
    const failure = `\`sh -c ${script}\` did not finish within 0.5 s`;
    for (const run of [runProgram, spawnProgram]) {
      const running = () => run("sh", ["-c", script], { env: home.env, timeout: 500 });
      expect(running).toThrow(ProgramHung);
      expect(running).toThrow(failure);
    }
    const named = await checkLeftovers().then(
      () => [],
      (error: Error) =>
        error.message.split("\n").filter((line) => line.includes(`${home.root}: sleep 600`)),
    );
    // Each of the two ways ran it twice.
    expect(named).toHaveLength(4 * leftBehind);
  },
);
