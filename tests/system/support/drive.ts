import { type ChildProcess, type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import type { Readable } from "node:stream";
import type { Answer, AppState, Card, Session } from "../../../app/web/src/backend/records";
import { whenTestFinishes } from "./finish";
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
  /** The user that the application runs as, when not the test's own. */
  user?: User;
  /**
   * HOME is the folder of the scratch home with this name, given in the escapes of printf, so that
   * it may be bytes that are not UTF-8 ("\\377"), which a variable from here cannot hold.
   */
  homeName?: string;
  /** The most address space that the application may take, in KiB. */
  addressSpace?: number;
}

export interface User {
  uid: number;
  gid: number;
}

const limitFiles = (blocks: number) => `trap '' XFSZ; ulimit -S -f ${blocks}`;
const limitAddressSpace = (kibibytes: number) => `ulimit -S -v ${kibibytes}`;
const homeNamed = (name: string) => `HOME="$HOME/$(printf '${name}')"; export HOME`;

/** A running `pelko-drive`: the application without its windows. Ends with the test. */
export class Drive {
  /** Every event so far, in order. */
  readonly events: DriveEvent[] = [];
  /** What was sent on each channel that a call was given, as `__CHANNEL__:ID`, in order. */
  readonly channels = new Map<number, any[]>();
  /** The exit status, or null when a signal ended the program. */
  readonly exited: Promise<number | null>;
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly callers = new Map<number, Caller>();
  private readonly listeners: ((event: DriveEvent) => void)[] = [];
  private lastId = 0;
  private readonly errors = { text: "" };

  /** Starts the application and waits until it serves commands. */
  static async start(home: ScratchHome, limits: Limits = {}): Promise<Drive> {
    const drive = new Drive(home, limits);
    await drive.state();
    return drive;
  }

  /** Starts the application without waiting, for tests in which it must not come up. */
  constructor(home: ScratchHome, { fileBlocks, user, homeName, addressSpace }: Limits = {}) {
    const options = { env: home.env, cwd: home.root, ...user };
    const before = [
      // Past the limit a write fails as on a full disk, instead of ending the program.
      ...(fileBlocks === undefined ? [] : [limitFiles(fileBlocks)]),
      ...(homeName === undefined ? [] : [homeNamed(homeName)]),
      ...(addressSpace === undefined ? [] : [limitAddressSpace(addressSpace)]),
    ];
    this.child =
      before.length === 0
        ? spawn(program("pelko-drive"), options)
        : spawn(
            "/bin/sh",
            ["-c", [...before, 'exec "$0"'].join("; "), program("pelko-drive")],
            options,
          );
    this.child.stdin.on("error", () => {});
    const errors = this.errors;
    this.child.stderr.setEncoding("utf8").on("data", (chunk) => (errors.text += chunk));
    eachLine(this.child.stdout, (line) => this.receive(line));
    this.child.on("error", (error) => (errors.text += error.message));
    this.exited = new Promise((resolve) => this.child.on("close", resolve));
    endWithTest(this.child, this.exited, errors);
  }

  /** What the program wrote to its standard error so far. */
  get stderr(): string {
    return this.errors.text;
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
    let seen: Session[] = [];
    const shown = (session: Session) =>
      typeof wanted === "function"
        ? session
        : Object.fromEntries(
            ["id", ...Object.keys(wanted)].map((key) => [key, session[key as keyof Session]]),
          );
    return until(
      () => `a session ${describe(wanted)}; there were ${JSON.stringify(seen.map(shown))}`,
      async () => (seen = (await this.state()).sessions).find(fits),
    );
  }

  /** Calls `listener` with every event from now on, as it arrives. */
  onEvent(listener: (event: DriveEvent) => void): void {
    this.listeners.push(listener);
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

  private receive(line: string): void {
    const message = JSON.parse(line);
    if ("event" in message) {
      this.events.push(message);
      for (const listener of this.listeners) listener(message);
      return;
    }
    if ("channel" in message) {
      this.channels.set(message.channel, [
        ...(this.channels.get(message.channel) ?? []),
        message.payload,
      ]);
      return;
    }
    const caller = this.callers.get(message.id);
    this.callers.delete(message.id);
    if ("error" in message) caller?.reject(new CommandError(message.error));
    else caller?.resolve("bytes" in message ? Buffer.from(message.bytes, "base64") : message.ok);
  }
}

/**
 * Shuts the program down when the test finishes, and shows what it wrote to standard error if the
 * test failed. This holds the program only while it runs: a test that starts the application many
 * times should not keep every run's events until then.
 */
function endWithTest(child: ChildProcess, exited: Promise<unknown>, errors: { text: string }) {
  let running: ChildProcess | undefined = child;
  void exited.then(() => (running = undefined));
  whenTestFinishes(async ({ task }) => {
    if (running) {
      const patience = setTimeout(() => running?.kill("SIGKILL"), 20_000);
      running.stdin?.end();
      await exited;
      clearTimeout(patience);
    }
    if (task.result?.state === "fail" && errors.text) console.error(errors.text);
    failOnSanitizerReport("pelko-drive", errors.text);
  });
}

/**
 * Calls `receive` with each whole line of the output. A last line without its line break is what a
 * kill cut short, and is dropped: read as a message it would throw, and the output would never be
 * seen to close.
 */
function eachLine(output: Readable, receive: (line: string) => void): void {
  let unfinished = "";
  output.setEncoding("utf8").on("data", (chunk: string) => {
    let start = 0;
    for (let end = chunk.indexOf("\n"); end >= 0; end = chunk.indexOf("\n", start)) {
      const line = unfinished + chunk.slice(start, end);
      unfinished = "";
      start = end + 1;
      receive(line);
    }
    unfinished += chunk.slice(start);
  });
}

function having<T extends object>(members: Partial<T>): (record: T) => boolean {
  return (record) =>
    Object.entries(members).every(([name, value]) => record[name as keyof T] === value);
}

function describe(wanted: object): string {
  return typeof wanted === "function" ? String(wanted) : JSON.stringify(wanted);
}

/**
 * Kills `pelko` once `text` is, or is no longer, among the words that the state file keeps on
 * their way (`onItsWay`), then starts Pelko twice, killing each, and gives how many notices gave
 * the words back in each start.
 */
export async function givenBackAfterKills(
  home: ScratchHome,
  pelko: Drive,
  text: string,
  onItsWay: boolean,
): Promise<number[]> {
  const kept = () =>
    JSON.stringify(home.readJson(".pelko/state.json").pendingDesktopReplies ?? {}).includes(text);
  await until("the words' place on disk", () => kept() === onItsWay);
  await pelko.stop("SIGKILL");
  const counts: number[] = [];
  for (let start = 0; start < 2; start++) {
    const after = await Drive.start(home);
    counts.push((await after.state()).deck.filter(({ body }) => body?.includes(text)).length);
    await after.stop("SIGKILL");
  }
  return counts;
}
