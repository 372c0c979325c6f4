import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { expect, test } from "vitest";
import { ScratchHome } from "../support/home";
import { failingCommands, namedCommands, type Ran } from "../support/hints";
import { program, repositoryRoot } from "../support/programs";
import { spawnProgram } from "../support/run";

test("the texts and the README name the host's commands and the chat list", () => {
  const commands = namedCommands().map(({ args }) => args.join(" "));
  expect(commands).toEqual(
    expect.arrayContaining(["--host-cli setup", "--host-cli join", "--host-cli status", "chats"]),
  );
});

// The package puts the program itself on the PATH, where anything but `--host-cli` or `chats`
// first opens the window. The release installer's launcher is tried on a bare server.
test("every command that a text names runs as printed where the package installed Pelko", async () => {
  const home = new ScratchHome();
  expect(await failingCommands(runner(home, program("pelko")))).toEqual([]);
});

/** The launcher that the installer writes, as this build's installer writes it. */
function installersLauncher(): string {
  const installer = fs.readFileSync(
    path.join(repositoryRoot, "app/shell/pelko-install.sh"),
    "utf8",
  );
  const writer = /^launcher_text\(\) \{\n[\s\S]*?\n\}\n/m.exec(installer);
  if (!writer) throw new Error("the installer writes no launcher");
  return execFileSync("/bin/sh", ["-c", `${writer[0]}launcher_text`], { encoding: "utf8" });
}

/**
 * The launcher of the installers before this one, which added `--host-cli` to whatever it was
 * given. An update leaves it in place, since the installed copy's installer writes the launcher.
 */
const oldLauncher = [
  "#!/bin/sh",
  "# Pelko managed launcher v1",
  'program="$HOME/.local/share/pelko/app/bin/pelko"',
  'if [ "${1-}" = chats ]; then exec "$program" "$@"; fi',
  'exec "$program" --host-cli "$@"',
  "",
].join("\n");

test.each([
  ["this installer's launcher", installersLauncher],
  ["the launcher of an older installer, which an update leaves", () => oldLauncher],
])("every command that a text names runs as printed through %s", async (_, launcher) => {
  const home = new ScratchHome();
  const bin = home.path(".local/share/pelko/app/bin");
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(program("pelko"), path.join(bin, "pelko"));
  const command = home.path(".local/bin/pelko");
  fs.mkdirSync(path.dirname(command));
  fs.writeFileSync(command, launcher(), { mode: 0o700 });
  const pelko = runner(home, command);
  expect(await failingCommands(pelko)).toEqual([]);
  // Without `--host-cli`, as the installer's own lines name them.
  expect(await pelko(["version"])).toMatchObject({
    status: 0,
    stdout: expect.stringMatching(/^\d+\.\d+\.\d+\n$/),
  });
});

function runner(home: ScratchHome, pelko: string) {
  return async (args: string[], input = ""): Promise<Ran> => {
    const ran = spawnProgram(pelko, args, {
      env: home.env,
      cwd: home.root,
      input,
      encoding: "utf8",
      timeout: 30_000,
    });
    return { status: ran.status, stdout: ran.stdout, stderr: ran.stderr };
  };
}
