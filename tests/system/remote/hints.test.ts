import { spawnSync } from "node:child_process";
import { expect, test } from "vitest";
import { ScratchHome } from "../support/home";
import { failingCommands, namedCommands } from "../support/hints";
import { program } from "../support/programs";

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
  const pelko = async (args: string[], input = "") => {
    const ran = spawnSync(program("pelko"), args, {
      env: home.env,
      cwd: home.root,
      input,
      encoding: "utf8",
      timeout: 30_000,
    });
    return { status: ran.status, stdout: ran.stdout, stderr: ran.stderr };
  };
  expect(await failingCommands(pelko)).toEqual([]);
});
