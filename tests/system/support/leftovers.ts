/**
 * What a test leaves running or mounted once it has finished fails it. A process is the test's
 * when its `HOME` is one of the scratch homes that the test made, or when it runs as one of the
 * throwaway users that the test made; a mount is when it lies in one of those homes, the runtime
 * folders among them. Whatever is found is ended or unmounted too, so that the next test starts
 * clean, and the failure names each.
 *
 * The setup file registers the check before each test, so it runs after every other clean-up.
 */
import fs from "node:fs";
import path from "node:path";
import { ProgramHung, runProgram } from "./run";
import { until } from "./wait";

/** How long what the clean-ups ended may take to go, before it counts as left behind. */
const gracePeriod = 2000;

/**
 * How long a process may take to go that is still running or waiting for the disk when the grace
 * period ends. It is on its way out, as a hook is that its killed agent had just started and that a
 * busy machine has not yet let run: it is waited for, unlike one that sleeps, waiting for something
 * that may never come.
 */
const busyPeriod = 20_000;

const homes = new Set<string>();
const found: string[] = [];

/** Counts what runs or is mounted in the home as the running test's. */
export function watchHome(root: string): void {
  homes.add(root);
}

/**
 * Ends what still runs in a home that is about to be removed, and unmounts what is mounted in it,
 * which its removal could not get past, and remembers them for the check.
 */
export async function endLeftoversIn(roots: string[]): Promise<void> {
  const inRoots = (home: string | undefined) =>
    !!home && roots.some((root) => home === root || home.startsWith(`${root}/`));
  const running = () => processes().filter((process) => inRoots(process.home));
  for (const process of await remaining(running)) {
    found.push(`process ${process.pid} (${process.state}) in ${process.home}: ${process.command}`);
    signalIfRunning(process.pid);
  }
  await remaining(running);
  for (const mount of mountsUnder(roots)) {
    found.push(`the mount at ${mount}`);
    unmount(mount);
  }
}

/**
 * Ends what still runs as a throwaway user whose account is about to be removed, which its
 * removal could not get past, and remembers it for the check.
 */
export async function endProcessesOf(uid: number, user: string): Promise<void> {
  const running = () => processes().filter((process) => process.uid === uid);
  for (const process of await remaining(running)) {
    found.push(`process ${process.pid} (${process.state}) as ${user}: ${process.command}`);
    signalIfRunning(process.pid);
  }
  await remaining(running);
}

/** Forgets the homes of the test before; done before each test. */
export function beginTest(): void {
  homes.clear();
  found.length = 0;
}

/** Throws, naming all that the test left behind, after ending and unmounting it. */
export async function checkLeftovers(): Promise<void> {
  await endLeftoversIn([...homes]);
  const all = found.splice(0);
  homes.clear();
  if (all.length) throw new Error(`The test left behind:\n  ${all.join("\n  ")}`);
}

interface RunningProcess {
  pid: number;
  uid: number;
  /** What /proc says that it does: R runs, D waits for the disk, S sleeps, T is stopped. */
  state: string;
  home?: string;
  command: string;
}

/** The commands of the processes that run in the home, by their process ids. */
export function processesIn(home: string): Map<number, string> {
  return new Map(
    processes()
      .filter((process) => process.home === home)
      .map(({ pid, command }) => [pid, command]),
  );
}

/**
 * Ends the processes of the home whose command `matches`, and gives their commands once gone. With
 * `startedAgain`, one that the home starts in their place meanwhile, as Pelko starts another
 * app-server for a chat's next words, is not waited for.
 */
export async function endProcessesIn(
  home: string,
  matches: RegExp,
  { startedAgain = false } = {},
): Promise<string[]> {
  const running = () => [...processesIn(home)].filter(([, command]) => matches.test(command));
  const ended = running();
  for (const [pid] of ended) signalIfRunning(pid);
  const left = () =>
    running().filter(([pid]) => !startedAgain || ended.some(([gone]) => gone === pid));
  await until(`the processes of ${matches} to end`, () => left().length === 0);
  return ended.map(([, command]) => command);
}

/** What `list` gives once the processes that are already going have had time to go. */
async function remaining(list: () => RunningProcess[]): Promise<RunningProcess[]> {
  const start = performance.now();
  for (let left = list(); left.length; left = list()) {
    const waited = performance.now() - start;
    const isGoing = ({ state }: RunningProcess) => state === "R" || state === "D";
    if (waited >= busyPeriod || (waited >= gracePeriod && !left.some(isGoing))) return left;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return [];
}

/** The running processes, but this one and those that have ended and wait for their parent. */
function processes(): RunningProcess[] {
  const all: RunningProcess[] = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const state = stat.charAt(stat.lastIndexOf(")") + 2);
      if (state === "Z") continue;
      const environment = fs.readFileSync(`/proc/${name}/environ`, "utf8").split("\0");
      const home = environment.find((entry) => entry.startsWith("HOME="))?.slice(5);
      const command = fs.readFileSync(`/proc/${name}/cmdline`, "utf8").replaceAll("\0", " ");
      all.push({ pid: Number(name), uid: fs.statSync(`/proc/${name}`).uid, state, home, command });
    } catch {
      // It has gone already.
    }
  }
  return all;
}

/** The mount points in or below those folders, deepest first. */
function mountsUnder(roots: string[]): string[] {
  const points = fs
    .readFileSync("/proc/self/mountinfo", "utf8")
    .split("\n")
    .map((line) => line.split(" ")[4])
    .filter((point): point is string => !!point)
    .map(unescapeMountPoint)
    .filter((point) => roots.some((root) => point === root || point.startsWith(`${root}/`)));
  return points.sort((a, b) => b.split(path.sep).length - a.split(path.sep).length);
}

/** Mount points write spaces, tabs, new lines and backslashes as octal escapes. */
function unescapeMountPoint(point: string): string {
  return point.replace(/\\([0-7]{3})/g, (_, octal: string) =>
    String.fromCharCode(parseInt(octal, 8)),
  );
}

/** Sends `signal` to the process, unless it has gone already, as one listed a moment ago may. */
export function signalIfRunning(pid: number, signal: NodeJS.Signals = "SIGKILL"): void {
  try {
    process.kill(pid, signal);
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code !== "ESRCH") throw error;
  }
}

/** Detached at once, even while a program still uses it or its server no longer answers. */
function unmount(point: string): void {
  try {
    runProgram("umount", ["--lazy", point], { stdio: "pipe" });
  } catch (error) {
    if (error instanceof ProgramHung) throw error;
    // Someone else unmounted it meanwhile.
  }
}
