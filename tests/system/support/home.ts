import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { onTestFinished } from "vitest";
import { endLeftoversIn, watchHome } from "./leftovers";

export type Environment = Record<string, string>;

/** Sanitizers add the process id to this name. */
const sanitizerLog = "sanitizer";
/** What a report says, as opposed to a mere warning about the runtime's limits. */
const sanitizerFinding = /ERROR: \w+Sanitizer|WARNING: ThreadSanitizer|runtime error:/;

/**
 * Throws if a program's output holds a sanitizer's report. UndefinedBehaviorSanitizer writes to
 * standard error even where it is told of a log, so the error output of each program is read too.
 */
export function failOnSanitizerReport(program: string, output: string): void {
  if (sanitizerFinding.test(output))
    throw new Error(`a sanitizer reported in ${program}:\n${output}`);
}

/**
 * An empty home folder that lasts for one test, with the whole environment of the programs that
 * run in it. Nothing of the real user's environment gets through.
 */
export class ScratchHome {
  readonly root: string;
  /** Pelko's data folder. */
  readonly data: string;
  /** A project folder for agents to work in. */
  readonly project: string;
  /** Read when a program starts, so a test may add to it. */
  readonly env: Environment;

  constructor(env: Environment = {}, parent = os.tmpdir()) {
    this.root = fs.realpathSync(fs.mkdtempSync(path.join(parent, "pelko-")));
    watchHome(this.root);
    // Runs after the programs of the test have been stopped, since these callbacks run in reverse.
    onTestFinished(async () => {
      try {
        this.#failOnSanitizerReports();
      } finally {
        await endLeftoversIn([this.root]);
        fs.rmSync(this.root, { recursive: true, force: true, maxRetries: 5 });
      }
    });

    this.data = this.path(".pelko");
    this.project = this.path("project");
    const bin = this.path("bin");
    fs.mkdirSync(this.project);
    fs.mkdirSync(bin);
    fs.symlinkSync(process.execPath, path.join(bin, "node"));

    const searchPath = `${bin}:/usr/bin:/bin`;
    this.env = {
      HOME: this.root,
      PATH: searchPath,
      LANG: "C.UTF-8",
      DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${this.path("no-system-bus")}`,
      PELKO_SHELL_PATH: searchPath,
      PELKO_APPLICATIONS: this.path("Applications"),
      PELKO_HELPER: "0",
      // Naming the programs keeps Pelko from finding the ones that this machine has installed.
      PELKO_CLAUDE_BIN: path.join(bin, "claude"),
      PELKO_CODEX_BIN: path.join(bin, "codex"),
      PELKO_AGY_BIN: path.join(bin, "agy"),
      // A sanitized program writes its reports into the home instead of to a standard error
      // that nobody may read, so that a report from any program of the test fails it. A leak is
      // traced through libraries built without frame pointers, which some suppressions need.
      ASAN_OPTIONS: `log_path=${this.path(sanitizerLog)}:fast_unwind_on_malloc=0`,
      UBSAN_OPTIONS: `log_path=${this.path(sanitizerLog)}`,
      TSAN_OPTIONS: `log_path=${this.path(sanitizerLog)}`,
      ...env,
    };
  }

  /**
   * Removes the data folder as a user's `rm -rf` would, while a program may still be writing into
   * it: what a running program writes as the folder is emptied is removed on the next try.
   */
  removeData(): void {
    for (let tries = 1; ; tries++) {
      try {
        return fs.rmSync(this.data, { recursive: true });
      } catch (error) {
        if ((error as NodeJS.ErrnoException).code !== "ENOTEMPTY" || tries === 50) throw error;
      }
    }
  }

  /** Gives the home and all in it to another user, whom its programs then run as. */
  handTo({ uid, gid }: { uid: number; gid: number }): void {
    const give = (entry: string) => {
      fs.lchownSync(entry, uid, gid);
      if (fs.lstatSync(entry).isDirectory()) {
        for (const name of fs.readdirSync(entry)) give(path.join(entry, name));
      }
    };
    give(this.root);
  }

  /** Throws with the reports that sanitized programs left, if any. */
  #failOnSanitizerReports(): void {
    const logs = fs.readdirSync(this.root).filter((name) => name.startsWith(`${sanitizerLog}.`));
    for (const log of logs) failOnSanitizerReport(log, fs.readFileSync(this.path(log), "utf8"));
  }

  /** The absolute form of a path inside the home. */
  path(...parts: string[]): string {
    return path.resolve(this.root, ...parts);
  }

  exists(file: string): boolean {
    return fs.existsSync(this.path(file));
  }

  read(file: string): string {
    return fs.readFileSync(this.path(file), "utf8");
  }

  /** What a start of Pelko would find of its state: the state file, and the journal that holds
   * what events brought since it was written. */
  readSaved(): string {
    const read = (file: string) => (this.exists(file) ? this.read(file) : "");
    return read(".pelko/state.json") + read(".pelko/state.journal");
  }

  readJson<T = any>(file: string): T {
    return JSON.parse(this.read(file));
  }

  /** Writes a text, or any other value as JSON, creating the folders on the way. */
  write(file: string, content: unknown, mode?: number): string {
    const target = this.path(file);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    const text = typeof content === "string" ? content : JSON.stringify(content);
    fs.writeFileSync(target, text, { mode });
    return target;
  }

  /** Puts a program on the home's search path, where Pelko also looks for the agents. */
  install(name: string, program: string): string {
    const link = this.path("bin", name);
    fs.rmSync(link, { force: true });
    fs.symlinkSync(program, link);
    return link;
  }
}

/** Makes the home one where no program opens an address, as on a computer without a browser. */
export function withoutBrowser(home: ScratchHome): void {
  home.write(
    "bin/xdg-open",
    "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n",
    0o755,
  );
}
