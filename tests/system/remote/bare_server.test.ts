import fs from "node:fs";
import { expect, test } from "vitest";
import { failingCommands } from "../support/hints";
import { ScratchHome } from "../support/home";
import { HostCommand, pairByTerminal } from "../support/host";
import { BareServer, missingMinimalRoot, rootDisk } from "../support/minimal_root";
import { Phone } from "../support/remote/phone";
import { TestRelay } from "../support/remote/relay";
import { ReleaseServer, missingForReleases } from "../support/ssh";
import { until } from "../support/wait";

const missing = missingMinimalRoot() ?? missingForReleases();

test("the release installs on a bare Debian 12 server, whose host answers a phone", async ({
  skip,
}) => {
  skip(missing !== undefined, `A bare Debian 12 server is not tried here: ${missing}`);
  const relay = await TestRelay.start();
  const releases = await ReleaseServer.start();
  const version = releases.publishThisBuild();
  const scratch = new ScratchHome();
  // Nothing says where the keys go: a server has no key ring, so they go to a file.
  const { PELKO_KEYSTORE: _, ...toRelay } = relay.environment;
  const server = new BareServer({
    ...toRelay,
    PATH: "/usr/bin:/bin",
    LANG: "C.UTF-8",
    PELKO_MACHINE_NAME: "Attic",
    PELKO_HELPER: "0",
  });
  const launcher = `${server.home}/.local/bin/pelko`;
  const run = async (file: string, args: string[], input = "") => {
    const command = new HostCommand(scratch, args, server.command(file, ...args));
    if (input) command.type(input);
    const status = await command.exited;
    return { status, stdout: command.output, stderr: command.errors };
  };
  const pelko = (...args: string[]) =>
    new HostCommand(scratch, args, server.command(launcher, ...args));

  const certificate = server.write("releases.pem", fs.readFileSync(releases.certificate));
  const installer = server.write("install.sh", releases.installer);
  const installed = await run("/usr/bin/env", [`CURL_CA_BUNDLE=${certificate}`, "sh", installer]);
  // What the installer writes goes to the minimal root's disk, which other jobs may have filled.
  expect(installed, `${installed.stderr}The minimal root: ${rootDisk()}`).toMatchObject({
    status: 0,
    stdout: expect.stringContaining(`Installed ${launcher}\n`),
  });
  expect(await run(launcher, ["version"])).toMatchObject({ status: 0, stdout: `${version}\n` });
  // The launcher takes the host's commands with `--host-cli`, as the texts name them, and without.
  expect(await failingCommands((args, input) => run(launcher, args, input))).toEqual([]);
  expect(await run(launcher, ["--help"])).toMatchObject({
    status: 0,
    stdout: expect.stringContaining("serve"),
  });
  expect(await run(launcher, ["chats"], "q")).toMatchObject({
    status: 1,
    stderr: "Open Pelko on this computer first.\n",
  });

  server.write(".pelko/host-config.json", JSON.stringify({ agents: [], watch: false }));
  const serve = pelko("serve");
  await serve.shows("The Pelko host is running.");
  const status = async () => {
    const { status, stdout, stderr } = await run(launcher, ["status", "--json"]);
    expect(status, stderr).toBe(0);
    return JSON.parse(stdout);
  };
  expect(await status()).toMatchObject({ name: "Attic", remote: { state: "off" } });

  expect(await run(launcher, ["enable"])).toMatchObject({ status: 0 });
  await until("the connection", async () => (await status()).remote.state === "connected");
  expect(fs.existsSync(server.outside(`${server.home}/.pelko/remote/device.json`))).toBe(true);
  const phone = new Phone(relay);
  phone.chosenMachineId = (await status()).remote.deviceId;
  await pairByTerminal(scratch, pelko("pair"), phone);
  await phone.finishJoin();
  await phone.connect();

  const probe = pelko("test");
  await probe.shows("A test card is on its way to your phone.");
  const deck = await phone.deckWhere(({ deck }) =>
    deck.some(({ id }) => id.startsWith("pelko-phone-test-")),
  );
  const card = deck.deck.find(({ id }) => id.startsWith("pelko-phone-test-"))!;
  await phone.answer({ cardId: card.id, action: "primary" });
  expect(await probe.status(), probe.errors).toBe(0);
  expect(probe.output).toMatch(/The phone answered at .*: it reaches this computer\./);

  const listed = await run(launcher, ["chats"], "q");
  expect(listed, listed.stderr).toMatchObject({
    status: 0,
    stdout: expect.stringContaining("Chats"),
  });
  expect((await run(launcher, ["stop"])).status).toBe(0);
  expect(await serve.status()).toBe(0);
});
