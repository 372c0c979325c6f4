import fs from "node:fs";
import path from "node:path";
import { expect, test } from "vitest";
import { Computer } from "../support/remote/computer";
import { TestRelay } from "../support/remote/relay";
import { ReleaseServer, missingForSsh, otherComputerOverSsh } from "../support/ssh";
import { until } from "../support/wait";

const session = "00112233445566778899aabbccddeeff";
const events = "__CHANNEL__:1";
const missing = missingForSsh();

/** The set-up's events on the window's channel, read one after another. */
class SetupEvents {
  #read = 0;
  constructor(readonly computer: Computer) {}

  async next(): Promise<{ seq: number; event: any }> {
    const event = await until(`event ${this.#read + 1} of the set-up`, () =>
      this.computer.pelko.channels.get(1)?.at(this.#read),
    );
    this.#read += 1;
    return event;
  }

  /** Waits for the next event, which has to be of this kind, and answers it. */
  async answer(kind: string, value: string): Promise<any> {
    const { seq, event } = await this.next();
    expect(event.kind, JSON.stringify(event)).toBe(kind);
    await this.computer.call("ssh_reply", { session, seq, value });
    return event;
  }
}

test("another computer is installed from a signed release over SSH and joins the account", async ({
  skip,
}) => {
  skip(missing !== undefined, `SSH set-up is not tried here: ${missing}`);
  const relay = await TestRelay.start();
  const releases = await ReleaseServer.start();
  const version = releases.publishThisBuild();
  // What an SSH session on the other computer gets: nothing of this machine's agents or buses.
  const { ssh, launcher } = await otherComputerOverSsh(relay, releases);

  const computer = await Computer.start(relay, {
    PELKO_DRIVE_SSH: ssh.client,
    PELKO_DRIVE_INSTALLER: releases.installerFile,
  });
  await computer.switchRemote(true);
  const { accountId, accountFingerprint } = await computer.statusWhere({ state: "connected" });
  await computer.call("ssh_start", { host: ssh.host, session, accountId, events });

  const setup = new SetupEvents(computer);
  expect(await setup.next()).toEqual({
    seq: 1,
    event: { kind: "progress", label: "Linux computer connected. Installing and verifying Pelko…" },
  });
  const agents = await setup.answer("agents", "none");
  expect(agents.agents.map(({ status }: any) => status)).toEqual(Array(3).fill("Not found"));
  const folder = await setup.answer("text", ssh.home);
  expect(folder).toEqual({
    kind: "text",
    label: "Folder in which new chats begin",
    value: ssh.home,
  });
  await setup.answer("confirm", "n");
  expect((await setup.next()).event).toEqual({
    kind: "progress",
    label: "Starting the Pelko host…",
  });
  expect((await setup.next()).event).toEqual({
    kind: "progress",
    label: "Asking to join your account…",
  });

  const { seq, event: join } = await setup.next();
  expect(join).toMatchObject({ kind: "join", code: expect.stringMatching(/^[A-Z0-9]{8}$/) });
  const approved = await computer.call("ssh_approve", {
    session,
    seq,
    code: join.code,
    fingerprint: join.fingerprint,
  });
  expect(approved.devices).toHaveLength(2);
  expect(await setup.answer("account", "y")).toEqual({
    kind: "account",
    fingerprint: accountFingerprint,
  });
  expect(await setup.next()).toEqual({
    seq: seq + 2,
    event: { kind: "complete", phoneTestUnconfirmed: true },
  });

  const installed = path.join(ssh.home, ".local/share/pelko");
  expect(fs.readFileSync(path.join(installed, "install.sh"), "utf8")).toBe(releases.installer);
  expect(ssh.run(path.join(installed, "app/bin/pelko"), "--host-cli", "version").trim()).toBe(
    version,
  );
  await until("the other computer online", () => {
    const status = JSON.parse(ssh.run(launcher, "status", "--json"));
    return status.remote.state === "connected" && status;
  });
  expect(JSON.parse(ssh.run(launcher, "status", "--json"))).toMatchObject({
    name: "Attic",
    remote: { accountId, accountFingerprint },
  });
  expect(relay.account().log.members.size).toBe(2);

  // Set up again, the copy that is there serves: nothing is fetched, and the questions come.
  releases.withdraw();
  const again = "ffeeddccbbaa99887766554433221100";
  await computer.call("ssh_start", {
    host: ssh.host,
    session: again,
    accountId,
    events: "__CHANNEL__:2",
  });
  const repeated = () => computer.pelko.channels.get(2) ?? [];
  await until("the questions of the second set-up", () =>
    repeated().find(({ event }) => event.kind === "agents"),
  );
  await computer.call("ssh_cancel", { session: again });
  await until("the end of the second set-up", () =>
    repeated().find(({ event }) => event.kind === "failure"),
  );
  expect(repeated().map(({ event }) => event.kind)).toEqual(["progress", "agents", "failure"]);
  expect(repeated().at(-1).event.message).toBe(
    "Setup stopped. Check the other computer before restarting setup.",
  );
});
