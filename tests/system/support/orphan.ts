import { spawn } from "node:child_process";
import type { Readable, Writable } from "node:stream";
import { text } from "node:stream/consumers";
import { onTestFinished } from "vitest";
import { type Environment, failOnSanitizerReport } from "./home";
import { until } from "./wait";

// The outer shell leaves at once. Descriptor 3 is the program's input (a background job would get
// /dev/null), descriptor 4 carries its exit status.
const runInBackground = '( "$@" <&3 3<&- 4>&-; echo $? >&4 ) &';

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
  private readonly group: number;

  constructor(command: string, args: string[], options: { env: Environment; cwd?: string }) {
    const shell = spawn("/bin/sh", ["-c", runInBackground, "sh", command, ...args], {
      ...options,
      detached: true,
      stdio: ["ignore", "pipe", "pipe", "pipe", "pipe"],
    });
    this.group = shell.pid!;
    this.stdin = (shell.stdio[3] as Writable).on("error", () => {});
    shell.stdout!.setEncoding("utf8").on("data", (chunk) => (this.stdout += chunk));
    shell.stderr!.setEncoding("utf8").on("data", (chunk) => (this.stderr += chunk));
    this.exited = text(shell.stdio[4] as Readable).then((status) => (status ? +status : null));
    this.finished = new Promise((resolve) => shell.on("close", () => resolve(this.exited)));
    onTestFinished(async () => {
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
  async kill(): Promise<void> {
    try {
      process.kill(-this.group, "SIGKILL");
    } catch {
      // They have all gone already.
    }
    await this.exited;
  }
}
