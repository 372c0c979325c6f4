// The headless host and its command line, `pelko --host-cli`.
import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { expect, onTestFinished } from "vitest";
import { failOnSanitizerReport, type ScratchHome } from "./home";
import { program } from "./programs";
import type { Phone } from "./remote/phone";
import { runProgram } from "./run";
import { until } from "./wait";

const colours = "\x1b[38;5;16;48;5;231m";
const reset = "\x1b[0m";
const pixelsPerModule = 4;

/** A program and its arguments, as a test starts it. */
export interface Command {
  file: string;
  args: string[];
  /** What ends it when the test is over, where SIGTERM cannot. */
  stop?: NodeJS.Signals;
}

/**
 * One run of `pelko --host-cli`, which ends with the test if it has not ended before. `command`
 * starts it in another way than this build's program with the home's environment.
 */
export class HostCommand {
  output = "";
  errors = "";
  /** The exit status, or null when a signal ended it. */
  readonly exited: Promise<number | null>;
  readonly #child: ChildProcessWithoutNullStreams;

  constructor(home: ScratchHome, args: string[], command?: Command) {
    const run = command ?? { file: program("pelko"), args: ["--host-cli", ...args] };
    this.#child = spawn(run.file, run.args, { env: home.env, cwd: home.root });
    this.#child.stdin.on("error", () => {});
    this.#child.stdout.setEncoding("utf8").on("data", (chunk) => (this.output += chunk));
    this.#child.stderr.setEncoding("utf8").on("data", (chunk) => (this.errors += chunk));
    this.exited = new Promise((resolve) => this.#child.on("close", resolve));
    onTestFinished(async ({ task }) => {
      if (this.#child.exitCode === null && this.#child.signalCode === null) {
        this.#child.kill(run.stop ?? "SIGTERM");
        await this.exited;
      }
      if (task.result?.state === "fail") console.error(`${args.join(" ")}:\n${this.errors}`);
      failOnSanitizerReport(`pelko --host-cli ${args.join(" ")}`, this.errors);
    });
  }

  /** Waits until the output shows the text, and gives the output so far. */
  shows(text: string): Promise<string> {
    return until(`"${text}" from ${this.#child.spawnargs.join(" ")}`, () =>
      this.output.includes(text) ? this.output : undefined,
    );
  }

  /** Sends it a signal, as a terminal that closes sends SIGHUP. */
  signal(name: NodeJS.Signals): void {
    this.#child.kill(name);
  }

  type(line: string): void {
    this.#child.stdin.write(`${line}\n`);
  }

  /** The exit status once it has ended. */
  async status(): Promise<number | null> {
    return this.exited;
  }
}

/** Runs a subcommand to its end. */
export async function hostCli(home: ScratchHome, ...args: string[]) {
  const command = new HostCommand(home, args);
  const status = await command.exited;
  return { status, stdout: command.output, stderr: command.errors };
}

/** Reads the QR code that the terminal shows back with a real reader, as a phone's camera would. */
export function scanTerminalQr(home: ScratchHome, output: string): string {
  const lines = output
    .split("\n")
    .filter((line) => line.startsWith(colours) && line.endsWith(reset))
    .map((line) => [...line.slice(colours.length, -reset.length)]);
  const modules = lines.flatMap((line) => [
    line.map((c) => c === "\u2588" || c === "\u2580"),
    line.map((c) => c === "\u2588" || c === "\u2584"),
  ]);
  const scaled = modules.flatMap((row) => {
    const pixels = row.flatMap((dark) => Array(pixelsPerModule).fill(dark ? "1" : "0"));
    return Array(pixelsPerModule).fill(pixels.join(" "));
  });
  const width = (modules[0]?.length ?? 0) * pixelsPerModule;
  const image = home.write("qr.pbm", `P1\n${width} ${scaled.length}\n${scaled.join("\n")}\n`);
  return runProgram("zbarimg", ["--raw", "--quiet", "--nodbus", image], {
    encoding: "utf8",
  }).trimEnd();
}

/**
 * Pairs the phone through the QR code and the words that `pelko --host-cli pair` shows, as a user
 * would, and checks that the command ends well. `home` holds the picture of the code.
 */
export async function pairByTerminal(home: ScratchHome, pair: HostCommand, phone: Phone) {
  await phone.scan(scanTerminalQr(home, await pair.shows("Waiting for the phone")));
  await pair.shows(`The phone's words: ${phone.words}`);
  pair.type("yes");
  expect(await pair.status(), pair.errors).toBe(0);
}
