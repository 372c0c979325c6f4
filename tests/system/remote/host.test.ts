import { expect, test } from "vitest";
import { ScratchHome } from "../support/home";
import { HostCommand, hostCli, scanTerminalQr } from "../support/host";
import { ScriptedDevice } from "../support/remote/device";
import { Phone } from "../support/remote/phone";
import { TestRelay } from "../support/remote/relay";
import { until } from "../support/wait";

/** A host set up to serve no agent, running at the relay with remote access off. */
async function startHost(relay: TestRelay) {
  const home = new ScratchHome({ ...relay.environment, PELKO_MACHINE_NAME: "Attic" });
  home.write(".pelko/host-config.json", { agents: [], watch: false });
  const serve = new HostCommand(home, ["serve"]);
  await serve.shows("The Pelko host is running.");
  return { home, serve };
}

async function hostStatus(home: ScratchHome) {
  const { status, stdout, stderr } = await hostCli(home, "status", "--json");
  expect(status, stderr).toBe(0);
  return JSON.parse(stdout);
}

test("a host joins an account, pairs a phone by its terminal QR code and passes the test", async () => {
  const relay = await TestRelay.start();
  const member = new ScriptedDevice(relay, "machine");
  await member.foundAccount();
  const { home, serve } = await startHost(relay);
  expect(await hostStatus(home)).toMatchObject({
    name: "Attic",
    busy: false,
    remote: { state: "off" },
    phone_test: null,
  });

  const join = new HostCommand(home, ["join"]);
  const joining = await join.shows("Waiting for approval");
  const code = new URL(scanTerminalQr(home, joining)).searchParams.get("c")!;
  const words = await member.approve(code);
  expect(joining).toContain(`This computer's words: ${words}`);
  await join.shows(`The account's words: ${member.accountWords}`);
  join.type("y");
  expect(await join.status(), join.errors).toBe(0);
  await until("the connection", async () => (await hostStatus(home)).remote.state === "connected");

  const phone = new Phone(relay);
  phone.chosenMachineId = (await hostStatus(home)).remote.deviceId;
  const pair = new HostCommand(home, ["pair"]);
  await phone.scan(scanTerminalQr(home, await pair.shows("Waiting for the phone")));
  await pair.shows(`The phone's words: ${phone.words}`);
  pair.type("yes");
  expect(await pair.status(), pair.errors).toBe(0);
  await phone.finishJoin();
  await phone.connect();
  await until("the phone in the status", async () =>
    (await hostStatus(home)).remote.devices.some(({ kind }: any) => kind === "phone"),
  );

  const probe = new HostCommand(home, ["test"]);
  await probe.shows("A test card is on its way to your phone.");
  const deck = await phone.deckWhere(({ deck }) =>
    deck.some(({ id }) => id.startsWith("pelko-phone-test-")),
  );
  const card = deck.deck.find(({ id }) => id.startsWith("pelko-phone-test-"))!;
  expect(card).toMatchObject({
    title: "Can you see this test card?",
    primary: { label: "Send reply" },
  });
  await phone.answer({ cardId: card.id, action: "primary" });
  expect(await probe.status(), probe.errors).toBe(0);
  expect(probe.output).toMatch(/The phone answered at .*: it reaches this computer\./);

  expect((await hostCli(home, "stop")).status).toBe(0);
  expect(await serve.status()).toBe(0);
  expect(home.read(".pelko/service.log")).toMatch(/"event":"stopped"/);
});

test("the command line says when no host runs, and serve needs its configuration", async () => {
  const home = new ScratchHome();
  expect(await hostCli(home, "status")).toMatchObject({
    status: 1,
    stderr: expect.stringMatching(/^Pelko: The Pelko host is not running\./),
  });
  const serve = await hostCli(home, "serve");
  expect(serve).toMatchObject({
    status: 1,
    stderr: expect.stringContaining("host-config.json is missing"),
  });
  expect(home.read(".pelko/service.log")).toMatch(
    /"event":"failed","error":".*host-config.json is missing/,
  );
});
