import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import readline from "node:readline";
import { onTestFinished } from "vitest";
import type { Answer, AppState, Card, Session } from "../../../app/web/src/backend/records";
import { failOnSanitizerReport, type ScratchHome } from "./home";
import { program } from "./programs";
import { until } from "./wait";

/** A command that the application refused; `reason` is the error as the interface gets it. */
export class CommandError extends Error {
  constructor(readonly reason: unknown) {
    super(typeof reason === "string" ? reason : JSON.stringify(reason));
  }
}

export interface CallOptions {
  /** The window that calls; "main" unless given. */
  window?: string;
  body?: Uint8Array;
  headers?: Record<string, string>;
}

export interface DriveEvent {
  event: string;
  payload: any;
}

interface Caller {
  resolve(result: any): void;
  reject(error: Error): void;
}

export interface Limits {
  /** The most that the application may write into one file, in blocks of 512 bytes. */
  fileBlocks?: number;
}

const limitFiles = (blocks: number) => `trap '' XFSZ; ulimit -S -f ${blocks}; exec "$0"`;

/** A running `pelko-drive`: the application without its windows. Ends with the test. */
export class Drive {
  /** Every event so far, in order. */
  readonly events: DriveEvent[] = [];
  stderr = "";
  /** The exit status, or null when a signal ended the program. */
  readonly exited: Promise<number | null>;
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly callers = new Map<number, Caller>();
  private lastId = 0;

  /** Starts the application and waits until it serves commands. */
  static async start(home: ScratchHome, limits: Limits = {}): Promise<Drive> {
    const drive = new Drive(home, limits);
    await drive.state();
    return drive;
  }

  /** Starts the application without waiting, for tests in which it must not come up. */
  constructor(home: ScratchHome, { fileBlocks }: Limits = {}) {
    const options = { env: home.env, cwd: home.root };
    this.child =
      fileBlocks === undefined
        ? spawn(program("pelko-drive"), options)
        : // Past the limit a write fails as on a full disk, instead of ending the program.
          spawn("/bin/sh", ["-c", limitFiles(fileBlocks), program("pelko-drive")], options);
    this.child.stdin.on("error", () => {});
    this.child.stderr.setEncoding("utf8").on("data", (chunk) => (this.stderr += chunk));
    readline.createInterface(this.child.stdout).on("line", (line) => this.receive(line));
    this.child.on("error", (error) => (this.stderr += error.message));
    this.exited = new Promise((resolve) => this.child.on("close", resolve));
    onTestFinished(async ({ task }) => {
      await this.stopOrKill();
      if (task.result?.state === "fail" && this.stderr) console.error(this.stderr);
      failOnSanitizerReport("pelko-drive", this.stderr);
    });
  }

  get pid(): number {
    return this.child.pid!;
  }

  /** Runs a command. A result in bytes comes as a Buffer, a refusal as a `CommandError`. */
  call<T = any>(command: string, args: object = {}, options: CallOptions = {}): Promise<T> {
    const id = ++this.lastId;
    const body = options.body && Buffer.from(options.body).toString("base64");
    const reply = new Promise<T>((resolve, reject) => this.callers.set(id, { resolve, reject }));
    this.child.stdin.write(`${JSON.stringify({ id, command, args, ...options, body })}\n`);
    const unanswered = this.exited.then((status) => {
      throw new Error(
        `pelko-drive exited (${status}) without answering ${command}\n${this.stderr}`,
      );
    });
    return Promise.race([reply, unanswered]);
  }

  state(): Promise<AppState> {
    return this.call("get_state");
  }

  /** Answers a card. The agent hears of it once the undo window has passed. */
  answer(card: Card, action: string, more: Partial<Answer> = {}): Promise<AppState> {
    return this.call("answer", { answer: { cardId: card.id, action, ...more } });
  }

  /** Waits for a card in the deck that has the given members, or passes the given test. */
  card(wanted: Partial<Card> | ((card: Card) => boolean) = {}): Promise<Card> {
    const fits = typeof wanted === "function" ? wanted : having(wanted);
    return until(`a card ${describe(wanted)}`, async () => (await this.state()).deck.find(fits));
  }

  /** Waits for a session that has the given members, or passes the given test. */
  session(wanted: Partial<Session> | ((session: Session) => boolean)): Promise<Session> {
    const fits = typeof wanted === "function" ? wanted : having(wanted);
    return until(`a session ${describe(wanted)}`, async () =>
      (await this.state()).sessions.find(fits),
    );
  }

  /** The payloads of the events of one name so far. */
  payloads<T = any>(name: string): T[] {
    return this.events.filter(({ event }) => event === name).map(({ payload }) => payload);
  }

  /** Shuts the application down by ending its input, or by a signal, and waits for its status. */
  stop(signal?: NodeJS.Signals): Promise<number | null> {
    if (signal) this.child.kill(signal);
    else this.child.stdin.end();
    return this.exited;
  }

  private async stopOrKill(): Promise<void> {
    const patience = setTimeout(() => this.child.kill("SIGKILL"), 20_000);
    await this.stop();
    clearTimeout(patience);
  }

  private receive(line: string): void {
    const message = JSON.parse(line);
    if ("event" in message) {
      this.events.push(message);
      return;
    }
    const caller = this.callers.get(message.id);
    this.callers.delete(message.id);
    if ("error" in message) caller?.reject(new CommandError(message.error));
    else caller?.resolve("bytes" in message ? Buffer.from(message.bytes, "base64") : message.ok);
  }
}

function having<T extends object>(members: Partial<T>): (record: T) => boolean {
  return (record) =>
    Object.entries(members).every(([name, value]) => record[name as keyof T] === value);
}

function describe(wanted: object): string {
  return typeof wanted === "function" ? String(wanted) : JSON.stringify(wanted);
}
