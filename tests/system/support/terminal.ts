import fs from "node:fs";
import { whenTestFinishes } from "./finish";
import type { Environment } from "./home";
import { processesIn } from "./leftovers";
import { Orphan } from "./orphan";
import { until } from "./wait";

const rows = 40;
const columns = 120;
/** A control sequence, an operating system command, a character set choice or another escape. */
const escape =
  /\x1b(?:\[([0-?]*)[ -/]*([@-~])|\][^\x07\x1b]*(?:\x07|\x1b\\)|[()][0-9A-Za-z]|[^[\]()])/y;

/**
 * The text on a terminal's screen, as far as moving the cursor, writing and erasing make it. Colours
 * and modes are passed over.
 */
class Screen {
  private lines: string[][] = Array.from({ length: rows }, () => []);
  private row = 0;
  private column = 0;
  /** The start of an escape that the next output completes. */
  private unfinished = "";

  /** `answer` is given what the terminal replies to a question that the program asked. */
  constructor(private readonly answer: (reply: string) => void) {}

  write(more: string): void {
    const output = this.unfinished + more;
    this.unfinished = "";
    for (let at = 0; at < output.length;) {
      if (output[at] === "\x1b") {
        escape.lastIndex = at;
        const sequence = escape.exec(output);
        if (!sequence) {
          // The output ends within it, and the rest comes with the next.
          this.unfinished = output.slice(at);
          return;
        }
        at = escape.lastIndex;
        if (sequence[2]) this.control(sequence[2], sequence[1] ?? "");
        continue;
      }
      const character = String.fromCodePoint(output.codePointAt(at)!);
      at += character.length;
      this.put(character);
    }
  }

  get text(): string {
    return this.lines.map((line) => line.join("").trimEnd()).join("\n");
  }

  private put(character: string): void {
    if (character === "\r") this.column = 0;
    else if (character === "\n") this.lineFeed();
    else if (character === "\b") this.column = Math.max(0, this.column - 1);
    else if (character >= " ") {
      if (this.column >= columns) {
        this.column = 0;
        this.lineFeed();
      }
      const line = this.lines[this.row]!;
      while (line.length < this.column) line.push(" ");
      line[this.column++] = character;
    }
  }

  private lineFeed(): void {
    if (this.row < rows - 1) ++this.row;
    else this.lines = [...this.lines.slice(1), []];
  }

  private control(command: string, parameters: string): void {
    if (parameters.startsWith("?") || parameters.startsWith(">")) return;
    // Where the cursor stands.
    if (command === "n" && parameters === "6")
      this.answer(`\x1b[${this.row + 1};${this.column + 1}R`);
    const [first = 0, second = 0] = parameters.split(";").map((value) => Number(value) || 0);
    const count = Math.max(first, 1);
    const within = (value: number, size: number) => Math.min(Math.max(value, 0), size - 1);
    if (command === "H" || command === "f") {
      this.row = within(count - 1, rows);
      this.column = within(Math.max(second, 1) - 1, columns);
    } else if (command === "A") this.row = within(this.row - count, rows);
    else if (command === "B") this.row = within(this.row + count, rows);
    else if (command === "C") this.column = within(this.column + count, columns);
    else if (command === "D") this.column = within(this.column - count, columns);
    else if (command === "G") this.column = within(count - 1, columns);
    else if (command === "d") this.row = within(count - 1, rows);
    else if (command === "K") this.eraseLine(first);
    else if (command === "J") this.eraseScreen(first);
  }

  private eraseLine(how: number): void {
    const line = this.lines[this.row]!;
    if (how === 0) line.length = Math.min(line.length, this.column);
    else if (how === 1) line.fill(" ", 0, this.column + 1);
    else line.length = 0;
  }

  private eraseScreen(how: number): void {
    const cleared = how === 0 ? [this.row + 1, rows] : how === 1 ? [0, this.row] : [0, rows];
    for (let row = cleared[0]!; row < cleared[1]!; ++row) this.lines[row] = [];
    if (how !== 2) this.eraseLine(how);
  }
}

/** The hooks that an agent starts, which may outlive it for a moment. */
const hook = /\bpelko-hook\b/;

/**
 * A program in a terminal of its own, as a person starts it from a shell. `script` gives it the
 * terminal; this shows what it writes there and answers where its cursor stands, as the terminal
 * application would. It is closed when the test finishes.
 */
export class Terminal {
  private readonly run: Orphan;
  private readonly display = new Screen((reply) => this.run.stdin.write(reply));

  /**
   * With `awaitsHooks`, the end of the test also waits for the program and the hooks it left to
   * end, before the application that the hooks speak to is shut down.
   */
  constructor(
    command: string[],
    options: { env: Environment; cwd: string; awaitsHooks?: boolean },
  ) {
    const shell = `stty rows ${rows} cols ${columns}; exec ${command.map(quoted).join(" ")}`;
    this.run = new Orphan("script", ["--quiet", "--flush", "--return", "-c", shell, "/dev/null"], {
      env: { SHELL: "/bin/sh", TERM: "xterm-256color", ...options.env },
      cwd: options.cwd,
    });
    let shown = 0;
    const show = () => {
      this.display.write(this.run.stdout.slice(shown));
      shown = this.run.stdout.length;
    };
    const reading = setInterval(show, 20);
    void this.run.finished.then(() => clearInterval(reading));
    const home = options.env.HOME;
    whenTestFinishes(async () => {
      await this.run.kill();
      if (!home || !options.awaitsHooks) return;
      const wholeCommand = `${command.join(" ")} `;
      const running = () => {
        const processes = processesIn(home);
        // A hook whose agent has gone was handed to the system; the agent's other programs, such as
        // a background service, keep theirs and end with it.
        const isOrphanedHook = (pid: number, line: string) =>
          hook.test(line) && !processes.has(parentOf(pid));
        return [...processes]
          .filter(([pid, line]) => line.endsWith(wholeCommand) || isOrphanedHook(pid, line))
          .map(([, line]) => line);
      };
      await until(
        () => `the program and its hooks to end; still running:\n  ${running().join("\n  ")}`,
        () => running().length === 0,
      );
    });
  }

  /** What the terminal shows now. */
  get screen(): string {
    return this.display.text;
  }

  /** Waits until the program has written the text. */
  shows(wanted: string | RegExp): Promise<string> {
    return until(
      () => `the terminal to show ${wanted}; it shows:\n${this.screen}`,
      () => {
        const screen = this.screen;
        const found = typeof wanted === "string" ? screen.includes(wanted) : wanted.test(screen);
        return found ? screen : undefined;
      },
    );
  }

  /** Resolves when the program has ended. */
  get ended(): Promise<unknown> {
    return this.run.finished;
  }

  /** Types the text, as keys are pressed one at a time. */
  async type(text: string): Promise<void> {
    for (const key of text) {
      this.run.stdin.write(key);
      await new Promise((resolve) => setTimeout(resolve, 40));
    }
  }

  /** Types a prompt and sends it. */
  async submit(prompt: string): Promise<void> {
    await this.type(prompt);
    await this.shows(prompt);
    // Keys that come in a burst are taken for a paste, where Enter starts a new line.
    await new Promise((resolve) => setTimeout(resolve, 500));
    await this.type("\r");
  }
}

/** The process that started this one; 0 once it has gone. */
function parentOf(pid: number): number {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
}

function quoted(word: string): string {
  return `'${word.replaceAll("'", `'\\''`)}'`;
}
