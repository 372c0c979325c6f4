// The commands that Pelko's texts and the README tell the user to type.
import fs from "node:fs";
import path from "node:path";
import { sourceTexts } from "../../../scripts/user-texts.mjs";
import { repositoryRoot } from "./programs";

/**
 * A command of the host's command line, or the chat list: a form with `--host-cli` wherever it is
 * named, and otherwise one that a text quotes or tells the user to run.
 */
const named =
  /\bpelko --host-cli [a-z][a-z-]*|[`'](pelko [a-z][a-z-]*)|\b(?:[Rr]un|with) (pelko [a-z][a-z-]*)/g;

/**
 * Each command named in the texts of the sources and in the README, as the arguments that follow
 * `pelko`, with where it was first seen.
 */
export function namedCommands(): { args: string[]; seen: string }[] {
  const readme = fs.readFileSync(path.join(repositoryRoot, "README.md"), "utf8");
  const texts = [
    ...sourceTexts().map(({ file, line, text }) => ({ seen: `${file}:${line}`, text })),
    { seen: "README.md", text: readme },
  ];
  const found = new Map<string, string>();
  for (const { seen, text } of texts) {
    for (const match of text.matchAll(named)) {
      const command = match[1] ?? match[2] ?? match[0];
      if (!found.has(command)) found.set(command, seen);
    }
  }
  return [...found].map(([command, seen]) => ({ args: command.split(" ").slice(1), seen }));
}

/** What one run of a command gave. */
export interface Ran {
  status: number | null;
  stdout: string;
  stderr: string;
}

/**
 * Runs every named command, with `--help` after a subcommand of the host so that it only shows
 * that it was understood, and `version` and `--help` of the host besides, through `pelko` as one
 * way of installing it puts it on the PATH. Gives those that did not work as printed.
 */
export async function failingCommands(
  pelko: (args: string[], input?: string) => Promise<Ran>,
): Promise<string[]> {
  const failing: string[] = [];
  const check = async (args: string[], seen: string, works: (ran: Ran) => boolean) => {
    const ran = await pelko(args, "q");
    if (!works(ran)) failing.push(`pelko ${args.join(" ")} (${seen}): ${ran.status} ${ran.stderr}`);
  };
  await check(
    ["--host-cli", "version"],
    "the installer",
    ({ status, stdout }) => status === 0 && /^\d+\.\d+\.\d+\n$/.test(stdout),
  );
  await check(
    ["--host-cli", "--help"],
    "the README",
    ({ status, stdout }) =>
      status === 0 && stdout.includes("Usage: pelko --host-cli [OPTIONS] SUBCOMMAND"),
  );
  for (const { args, seen } of namedCommands()) {
    if (args[0] === "chats") {
      // No Pelko runs yet, which is what the chat list says first.
      await check(args, seen, ({ stderr }) => stderr === "Open Pelko on this computer first.\n");
    } else {
      await check(
        [...args, "--help"],
        seen,
        ({ status, stdout }) => status === 0 && stdout.includes(`Usage: pelko ${args.join(" ")}`),
      );
    }
  }
  return failing;
}
