/**
 * Programs that a test waits for synchronously. While one runs, the test runner's event loop
 * stands still, and with it every limit that the runner sets on a test or its clean-up: a program
 * that never ends, or a program that it started and left holding its output, would stall the whole
 * run without a word. These wait only so long, then end the program, stop reading its output, and
 * fail with the command that hung.
 */
import {
  type ExecFileSyncOptions,
  type ExecFileSyncOptionsWithStringEncoding,
  type SpawnSyncOptions,
  type SpawnSyncOptionsWithStringEncoding,
  type SpawnSyncReturns,
  execFileSync,
  spawnSync,
} from "node:child_process";

/** How long a program run synchronously may take, unless its caller gives a `timeout`. */
const patience = 60_000;

/** A program that was waited for synchronously did not end in time. */
export class ProgramHung extends Error {}

/** `execFileSync`, which throws `ProgramHung` once the program has run for its `timeout`. */
export function runProgram(
  file: string,
  args: readonly string[],
  options: ExecFileSyncOptionsWithStringEncoding,
): string;
export function runProgram(
  file: string,
  args?: readonly string[],
  options?: ExecFileSyncOptions,
): Buffer;
export function runProgram(
  file: string,
  args: readonly string[] = [],
  options: ExecFileSyncOptions = {},
): string | Buffer {
  const timeout = options.timeout ?? patience;
  try {
    return execFileSync(file, args, { killSignal: "SIGKILL", ...options, timeout });
  } catch (error) {
    const { code, stderr } = error as NodeJS.ErrnoException & { stderr?: string | Buffer };
    if (code === "ETIMEDOUT") throw hung(file, args, timeout, stderr);
    throw error;
  }
}

/** `spawnSync`, which throws `ProgramHung` once the program has run for its `timeout`. */
export function spawnProgram(
  file: string,
  args: readonly string[],
  options: SpawnSyncOptionsWithStringEncoding,
): SpawnSyncReturns<string>;
export function spawnProgram(
  file: string,
  args?: readonly string[],
  options?: SpawnSyncOptions,
): SpawnSyncReturns<Buffer>;
export function spawnProgram(
  file: string,
  args: readonly string[] = [],
  options: SpawnSyncOptions = {},
): SpawnSyncReturns<string | Buffer> {
  const timeout = options.timeout ?? patience;
  const result = spawnSync(file, args, { killSignal: "SIGKILL", ...options, timeout });
  const failure = result.error as NodeJS.ErrnoException | undefined;
  if (failure?.code === "ETIMEDOUT") throw hung(file, args, timeout, result.stderr);
  return result;
}

/** Waits synchronously, as a program run synchronously does. */
export function sleepSync(milliseconds: number): void {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, milliseconds);
}

function hung(file: string, args: readonly string[], timeout: number, stderr?: string | Buffer) {
  const said = String(stderr ?? "").trim();
  return new ProgramHung(
    `\`${[file, ...args].join(" ")}\` did not finish within ${timeout / 1000} s, or left a ` +
      `program holding its output; it was ended${said ? `. It wrote:\n${said}` : ""}`,
  );
}
