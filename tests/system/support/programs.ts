import fs from "node:fs";
import path from "node:path";
import type { Environment } from "./home";

export const repositoryRoot = path.resolve(import.meta.dirname, "../../..");

const binDir = path.resolve(repositoryRoot, process.env.PELKO_BIN_DIR ?? "build/bin");

/** The build tree that made the programs: the release one, unless PELKO_BIN_DIR names another's. */
export const buildTree = process.env.PELKO_BIN_DIR
  ? path.dirname(binDir)
  : path.join(repositoryRoot, "build/release");

/** The path of one of our built programs. */
export function program(name: string): string {
  return path.join(binDir, name);
}

/** The path of an agent's program, as installed from package.json. */
export function agentProgram(name: "claude" | "codex"): string {
  return path.join(repositoryRoot, "node_modules/.bin", name);
}

/**
 * The folder into which the programs that only the tests run, and that come with a desktop or a
 * service of their own (compositors, portals, an SSH server), are unpacked instead of being
 * installed, so that they never become a running part of the computer.
 */
export const testProgramsRoot = path.join(repositoryRoot, "build/test-programs");

/** How to run a program that only the tests run: its path, and what its environment needs. */
export interface TestProgram {
  command: string;
  /** To add to the environment of the program, and of the programs it starts. */
  env: Environment;
}

const programFolders = ["usr/bin", "usr/sbin", "usr/libexec", "usr/lib/x86_64-linux-gnu/libexec"];

/**
 * A test program from the unpacked folder where it is there, else the computer's own, by its name
 * as a command or its path on the computer (`/usr/libexec/xdg-desktop-portal`). Undefined where
 * neither has it.
 */
export function testProgram(name: string): TestProgram | undefined {
  const relative = name.startsWith("/")
    ? [name.slice(1)]
    : programFolders.map((folder) => path.join(folder, name));
  const unpacked = relative.map((file) => path.join(testProgramsRoot, file)).find(isProgram);
  if (unpacked) return { command: unpacked, env: unpackedEnvironment() };
  const own = name.startsWith("/")
    ? [name]
    : [...programFolders, "bin", "sbin"].map((folder) => path.join("/", folder, name));
  const installed = own.find(isProgram);
  return installed ? { command: installed, env: {} } : undefined;
}

/** What a program from the unpacked folder needs to find its libraries and its data. */
function unpackedEnvironment(): Environment {
  const root = testProgramsRoot;
  return {
    LD_LIBRARY_PATH: ["usr/lib/x86_64-linux-gnu", "lib/x86_64-linux-gnu"]
      .map((folder) => path.join(root, folder))
      .join(":"),
    XDG_DATA_DIRS: `${path.join(root, "usr/share")}:/usr/local/share:/usr/share`,
  };
}

function isProgram(file: string): boolean {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}
