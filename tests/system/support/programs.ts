import path from "node:path";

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
