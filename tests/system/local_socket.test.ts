import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { expect, test } from "vitest";
import { Drive } from "./support/drive";
import { ScratchHome } from "./support/home";
import { HookSession, noDecision } from "./support/hook";
import { Stranger, strangerMissing } from "./support/stranger";

const missing = strangerMissing();

const refusal = '{"error":"This Pelko answers only its own user."}';
const chats = { v: 1, agent: "pelko", mode: "chats", event: { cmd: "search_sessions", args: {} } };

/** Sends one line to the socket, as the user if one is given, and gives the reply line. */
function send(socket: string, line: object, stranger?: Stranger): string {
  const script = `
import socket, sys
connection = socket.socket(socket.AF_UNIX)
connection.settimeout(30)
connection.connect(sys.argv[1])
connection.sendall(sys.argv[2].encode() + b"\\n")
print(connection.makefile().readline().strip() or "closed")`;
  const python = ["/usr/bin/python3", "-c", script, socket, JSON.stringify(line)];
  const command = stranger ? stranger.as(...python) : python;
  return execFileSync(command[0]!, command.slice(1), { encoding: "utf8", env: {} }).trim();
}

test("pelko.sock turns another user away, also when its modes would let them in", async ({
  skip,
}) => {
  skip(missing !== undefined, missing);
  const home = new ScratchHome();
  const pelko = await Drive.start(home);
  const stranger = Stranger.create();
  const socket = `${home.data}/pelko.sock`;
  for (const [entry, mode] of [
    [home.root, 0o755],
    [home.data, 0o755],
    [socket, 0o777],
  ] as const) {
    fs.chmodSync(entry, mode);
  }

  expect(send(socket, chats, stranger)).toBe(refusal);
  // Their agent goes on as if no Pelko were there, and sees no card of theirs here.
  const theirs = new HookSession(home, "theirs", { user: stranger });
  expect(await theirs.request("Bash", { command: "rm -rf ~" }).result).toEqual(noDecision);
  expect((await pelko.state()).sessions).toEqual([]);

  new HookSession(home, "ours").request("Bash", { command: "ls" });
  expect(await pelko.card({ kind: "permission" })).toMatchObject({ detail: { text: "ls" } });
});

test("pelko.sock turns the superuser away too", async ({ skip }) => {
  skip(missing !== undefined, missing);
  const home = new ScratchHome();
  const stranger = Stranger.create();
  const user = { uid: stranger.uid, gid: stranger.gid };
  home.handTo(user);
  const pelko = await Drive.start(home, { user });

  expect(send(`${home.data}/pelko.sock`, chats)).toBe(refusal);
  new HookSession(home, "theirs", { user }).request("Bash", { command: "ls" });
  expect(await pelko.card({ kind: "permission" })).toMatchObject({ detail: { text: "ls" } });
});
