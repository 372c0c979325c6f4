import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { onTestFinished } from "vitest";

export type Environment = Record<string, string>;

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
    onTestFinished(() => fs.rmSync(this.root, { recursive: true, force: true, maxRetries: 5 }));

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
      ...env,
    };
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
