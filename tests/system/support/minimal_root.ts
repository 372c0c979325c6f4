// Another computer that is a bare Debian 12 server: the minimal root that tests/system/minimal-root
// makes once in the cache, entered with a process list of its own and as a user of its own.
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { onTestFinished } from "vitest";
import type { Environment } from "./home";
import type { Command } from "./host";

const cache = path.join(process.env.XDG_CACHE_HOME ?? path.join(os.homedir(), ".cache"), "pelko");
const root = path.join(cache, "debian-12-minbase");

/** Where the minimal root lies, as this machine sees it. */
export const minimalRoot = root;
/** The user that the programs run as there: nobody, whom every Debian has. */
const user = { uid: 65534, gid: 65534 };

/** Why there is no minimal root here, or undefined when there is one. */
export function missingMinimalRoot(): string | undefined {
  if (process.getuid?.() !== 0) return "entering a minimal Debian needs root";
  if (fs.existsSync(path.join(root, ".made"))) return undefined;
  const reason = `${root}.missing`;
  if (fs.existsSync(reason)) return fs.readFileSync(reason, "utf8").trim();
  return "tests/system/minimal-root has not made it";
}

/** The homes of the bare servers, each named for the test runner that made it. */
const homes = "/home";
const homeName = /^pelko-(\d+)-[0-9a-f]+$/;

/**
 * A home folder of its own in the minimal root, removed when the test finishes. The root is
 * shared by every run of the tests on this machine, and a run that was killed could not remove
 * its homes: each new one removes those whose runner has gone.
 */
export class BareServer {
  /** The home as the programs in the root see it. */
  readonly home: string;

  constructor(readonly env: Environment) {
    removeHomesOfEndedRuns();
    this.home = `${homes}/pelko-${process.pid}-${randomBytes(6).toString("hex")}`;
    onTestFinished(() => fs.rmSync(this.outside(this.home), { recursive: true, force: true }));
    withRoomInRoot(() => fs.mkdirSync(this.outside(this.home), { recursive: true }));
    this.#handOver(this.outside(this.home));
  }

  /** Where a file of the root lies for this test. */
  outside(file: string): string {
    return path.join(root, file);
  }

  /** Puts a file into the home, for the root's user, and gives its path there. */
  write(name: string, content: string | Buffer): string {
    const file = path.posix.join(this.home, name);
    withRoomInRoot(() => {
      fs.mkdirSync(path.dirname(this.outside(file)), { recursive: true });
      fs.writeFileSync(this.outside(file), content);
    });
    this.#handOver(this.outside(this.home));
    return file;
  }

  /**
   * Runs a program of the root as its user, with its home and nothing of this machine's
   * environment but `env`. Its own /proc is mounted in a mount namespace that ends with it.
   * `unshare` holds SIGTERM back, so the test ends the command with SIGKILL, which `unshare` passes
   * on to the first process of the process namespace: the shell, which stays there for that, so
   * that all the programs in it end too. The program itself, having changed its user, would not
   * be told.
   */
  command(file: string, ...args: string[]): Command {
    const variables = Object.entries({ ...this.env, HOME: this.home }).map(
      ([name, value]) => `${name}=${value}`,
    );
    const enter =
      '/bin/mount -t proc proc "$0/proc" && /usr/sbin/chroot --userspec=65534:65534 "$0" "$@"';
    return {
      stop: "SIGKILL",
      file: "/usr/bin/unshare",
      args: [
        ...["--mount", "--propagation", "private", "--pid", "--fork", "--kill-child"],
        ...["/bin/sh", "-c", enter, root, "/usr/bin/env", "-i", ...variables, file, ...args],
      ],
    };
  }

  #handOver(folder: string): void {
    fs.lchownSync(folder, user.uid, user.gid);
    if (!fs.lstatSync(folder).isDirectory()) return;
    for (const name of fs.readdirSync(folder)) this.#handOver(path.join(folder, name));
  }
}

function removeHomesOfEndedRuns(): void {
  const folder = path.join(root, homes);
  for (const name of fs.existsSync(folder) ? fs.readdirSync(folder) : []) {
    const runner = Number(name.match(homeName)?.[1]);
    if (runner && !isRunning(runner))
      fs.rmSync(path.join(folder, name), { recursive: true, force: true });
  }
}

function isRunning(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return (error as NodeJS.ErrnoException).code === "EPERM";
  }
}

/**
 * Runs `write` on the root, and turns a full disk into an error that says which of space and
 * inodes ran out on the disk that holds the root, and how much of each it has left.
 */
function withRoomInRoot(write: () => void): void {
  try {
    write();
  } catch (error) {
    const code = (error as NodeJS.ErrnoException).code;
    if (code !== "ENOSPC" && code !== "EDQUOT") throw error;
    const ranOut = fs.statfsSync(root).ffree === 0 ? "inodes" : "space";
    throw new Error(
      `No ${ranOut} left for a bare server in the minimal root ${root}: ${rootDisk()} ` +
        `(${(error as Error).message})`,
      { cause: error },
    );
  }
}

/** How much space and how many inodes the disk that holds the minimal root has free. */
export function rootDisk(): string {
  const disk = fs.statfsSync(root);
  const megabytes = (blocks: number) => ((blocks * disk.bsize) / 2 ** 20).toFixed(1);
  return (
    `its disk has ${megabytes(disk.bavail)} of ${megabytes(disk.blocks)} MiB ` +
    `and ${disk.ffree} of ${disk.files} inodes free.`
  );
}
