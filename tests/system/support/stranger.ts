import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { onTestFinished } from "vitest";
import type { ScratchHome } from "./home";
import { endProcessesOf } from "./leftovers";
import { ProgramHung, runProgram, sleepSync } from "./run";

/**
 * Another user of the same computer: a throwaway account, made for one test and removed after it.
 * Only root can make one; elsewhere `strangerMissing` says why a test of that kind is skipped.
 */
export class Stranger {
  private constructor(
    readonly name: string,
    readonly uid: number,
    readonly gid: number,
  ) {}

  static create(): Stranger {
    const name = `pelko-${crypto.randomBytes(4).toString("hex")}`;
    // Tests running side by side may want the account files at the same moment.
    for (let attempt = 1; ; attempt++) {
      try {
        runProgram("useradd", ["--system", "--user-group", "--no-create-home", name], {
          stdio: "pipe",
        });
        break;
      } catch (error) {
        if (attempt === 20 || error instanceof ProgramHung) throw error;
        sleepSync(100);
      }
    }
    const id = (flag: string) => +runProgram("id", [flag, name], { encoding: "utf8" });
    const uid = id("-u");
    onTestFinished(async () => {
      await endProcessesOf(uid, name);
      removeAccount(name);
    });
    return new Stranger(name, uid, id("-g"));
  }

  /**
   * Makes the home's data folder as this user, writable by all, in a folder that every user may
   * write to as they may to the temporary one, and sets the home's PELKO_HOME to it.
   */
  makeDataFolderFor(home: ScratchHome): string {
    const data = path.join(sharedStickyFolder(home), "pelko");
    const [mkdir, ...args] = this.as("mkdir", "-m", "0777", data);
    runProgram(mkdir!, args);
    home.env.PELKO_HOME = data;
    return data;
  }

  /** The command line that runs a program as this user. */
  as(...command: string[]): string[] {
    return ["setpriv", `--reuid=${this.uid}`, `--regid=${this.gid}`, "--clear-groups", ...command];
  }
}

/**
 * The home's folder "shared", in which every user may make entries and only an entry's owner may
 * move it, as in the system's folder for temporary files; the home lets every user through.
 */
export function sharedStickyFolder(home: ScratchHome): string {
  fs.chmodSync(home.root, 0o755);
  const shared = home.path("shared");
  fs.mkdirSync(shared);
  fs.chmodSync(shared, 0o1777);
  return shared;
}

function removeAccount(name: string): void {
  for (let attempt = 1; attempt <= 20; attempt++) {
    try {
      runProgram("userdel", [name], { stdio: "pipe" });
      return;
    } catch (error) {
      if (error instanceof ProgramHung) throw error;
      sleepSync(100);
    }
  }
}

/** Why no stranger can be made here, or nothing when one can. */
export function strangerMissing(): string | undefined {
  if (process.getuid?.() !== 0) return "another user can be made only by root";
  for (const tool of ["useradd", "userdel", "setpriv"]) {
    try {
      runProgram("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    } catch {
      return `${tool} is missing`;
    }
  }
  return undefined;
}
