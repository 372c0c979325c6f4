import { spawn } from "node:child_process";
import fs from "node:fs";
import type { Readable, Writable } from "node:stream";
import { text } from "node:stream/consumers";
import { whenTestFinishes } from "./finish";
import { type Environment, failOnSanitizerReport } from "./home";
import { until } from "./wait";

// The outer shell leaves at once, and the program starts once it has left: until then the runner
// is the program's grandparent, and a busy machine can keep the outer shell a while. Its exit, not
// its reaping, hands the subshell on, and a runner held in a synchronous call reaps nothing for as
// long: so the subshell waits until its own parent is no longer the outer shell (`$$`), as its own
// /proc/self/stat tells, which the shell reads itself.
// Descriptor 3 is the program's input (a background job would get /dev/null), descriptor 4 carries
// its exit status.
const runInBackground = [
  "(",
  'while read -r _ _ _ parent _ </proc/self/stat && [ "$parent" = $$ ]; do sleep 0.01; done;',
  '"$@" <&3 3<&- 4>&-; echo $? >&4',
  ") &",
].join(" ");

/**
 * A program that runs without the test runner among its ancestors. Pelko reads a hook's ancestors
 * to tell who started an agent, and the runner may itself have been started by one.
 * Whatever is left of the program and its children is ended when the test finishes.
 */
export class Orphan {
  readonly stdin: Writable;
  stdout = "";
  stderr = "";
  /** The exit status, or null for a program that `kill` ended. */
  readonly exited: Promise<number | null>;
  /** Like `exited`, but also waits for the end of the output. */
  readonly finished: Promise<number | null>;
  private readonly group: ProcessGroup;

  constructor(
    private readonly command: string,
    args: string[],
    options: { env: Environment; cwd?: string; uid?: number; gid?: number },
  ) {
    const shell = spawn("/bin/sh", ["-c", runInBackground, "sh", command, ...args], {
      ...options,
      detached: true,
      stdio: ["ignore", "pipe", "pipe", "pipe", "pipe"],
    });
    const group = new ProcessGroup(shell.pid!, options.env.HOME);
    this.group = group;
    this.stdin = (shell.stdio[3] as Writable).on("error", () => {});
    shell.stdout!.setEncoding("utf8").on("data", (chunk) => (this.stdout += chunk));
    shell.stderr!.setEncoding("utf8").on("data", (chunk) => (this.stderr += chunk));
    this.exited = text(shell.stdio[4] as Readable).then((status) => {
      group.running = false;
      return status ? +status : null;
    });
    group.exited = this.exited;
    this.finished = new Promise((resolve) => shell.on("close", () => resolve(this.exited)));
    whenTestFinishes(async () => {
      await this.kill();
      await this.finished;
      failOnSanitizerReport(command, this.stderr);
    });
  }

  /** Waits for the first line of the program's output. */
  firstLine(): Promise<string> {
    return until("a line of output", () => this.stdout.match(/^(.+)\n/)?.[1]);
  }

  /** Ends the program and its children. */
  kill(): Promise<void> {
    return this.group.end();
  }

  /**
   * Sends the program itself a signal, as a logout or a closed terminal does: not its shells. A
   * program that the command runs in its place, as `nohup` does, is named as `program`.
   */
  signal(name: NodeJS.Signals, program = this.command): void {
    this.group.signalProgram(fs.realpathSync(program), name);
  }

  /** Stops the program and its children where they are, as a stopped terminal job is. */
  pause(): void {
    this.group.pause();
  }
}

/**
 * The process group of a program, ended when the test finishes. It holds nothing else of the
 * program, so that a test that starts thousands of programs does not keep them all until then.
 */
class ProcessGroup {
  /** While the shell that started the program lives, the number is surely still this group's. */
  running = true;
  exited: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly id: number,
    private readonly home: string | undefined,
  ) {
    whenTestFinishes(() => this.end());
  }

  async end(): Promise<void> {
    if (this.running) signal(-this.id);
    else for (const pid of inGroup(this.id, this.home)) signal(pid);
    await this.exited;
  }

  pause(): void {
    if (this.running) signal(-this.id, "SIGSTOP");
  }

  signalProgram(program: string, name: NodeJS.Signals): void {
    if (!this.running) return;
    const runsProgram = (pid: number) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/exe`) === program;
      } catch {
        return false; // It has gone already.
      }
    };
    for (const pid of inGroup(this.id, this.home).filter(runsProgram)) signal(pid, name);
  }
}

function signal(target: number, name: NodeJS.Signals = "SIGKILL"): void {
  try {
    process.kill(target, name);
  } catch {
    // It has gone already.
  }
}

/**
 * What runs in a program's group, or what it left running there once it has ended. Process numbers
 * come round again, so the group's number may by now be another program's group: only processes
 * that run in this program's home are its own.
 */
function inGroup(group: number, home: string | undefined): number[] {
  if (!home || !exists(-group)) return [];
  const isOurs = (pid: string) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const [, , processGroup] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const environment = `\0${fs.readFileSync(`/proc/${pid}/environ`, "utf8")}`;
      return Number(processGroup) === group && environment.includes(`\0HOME=${home}\0`);
    } catch {
      return false; // It has gone already.
    }
  };
  return fs
    .readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name) && isOurs(name))
    .map(Number);
}

function exists(target: number): boolean {
  try {
    process.kill(target, 0);
    return true;
  } catch {
    return false;
  }
}
