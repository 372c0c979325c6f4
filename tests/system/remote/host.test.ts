import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { describe, expect, onTestFinished, test } from "vitest";
import { HookSession } from "../support/hook";
import { ScratchHome } from "../support/home";
import {
  type Command,
  HostCommand,
  hostCli,
  pairByTerminal,
  scanTerminalQr,
} from "../support/host";
import { Logind } from "../support/logind";
import { program } from "../support/programs";
import { cardFor } from "../support/remote/computer";
import { ScriptedDevice } from "../support/remote/device";
import { Phone } from "../support/remote/phone";
import { TestRelay } from "../support/remote/relay";
import { until } from "../support/wait";

interface HostOptions {
  /** What the host serves; no agent unless given. */
  config?: object;
  /** Starts `serve` in another way than by itself. */
  command?: Command;
}

/** A host set up to serve no agent, running at the relay (if any) with remote access off. */
async function startHost(
  relay: TestRelay | undefined,
  env: Record<string, string> = {},
  { config = { agents: [], watch: false }, command }: HostOptions = {},
) {
  const home = new ScratchHome({ ...relay?.environment, PELKO_MACHINE_NAME: "Attic", ...env });
  home.write(".pelko/host-config.json", config);
  const serve = new HostCommand(home, ["serve"], command);
  await serve.shows("The Pelko host is running.");
  return { home, serve };
}

/** Once the host is on an account and reaches the relay, pairs a phone by its terminal. */
async function connectPhone(home: ScratchHome, relay: TestRelay): Promise<Phone> {
  await until("the connection", async () => (await hostStatus(home)).remote.state === "connected");
  const phone = new Phone(relay);
  phone.chosenMachineId = (await hostStatus(home)).remote.deviceId;
  await pairByTerminal(home, new HostCommand(home, ["pair"]), phone);
  await phone.finishJoin();
  await phone.connect();
  return phone;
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
  const phone = await connectPhone(home, relay);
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

  const status = await hostCli(home, "status");
  expect(status.stdout).toMatch(/^Pelko .* on Attic, process \d+, run by hand\n/);
  expect(status.stdout).toContain(`Phones    connected, account ${member.accountWords}\n`);
  expect(status.stdout).toMatch(/Phone test answered at /);
  const doctor = await hostCli(home, "doctor");
  expect(doctor).toMatchObject({
    status: 0,
    stdout: expect.stringContaining(`Relay  ${relay.url}\n`),
  });

  const leave = await hostCli(home, "leave", "--yes");
  expect(leave).toMatchObject({ status: 0, stdout: "This computer has left its account.\n" });
  expect(await hostStatus(home)).toMatchObject({ remote: { state: "off", devices: [] } });
  expect(relay.account().log.members.size).toBe(2);

  expect((await hostCli(home, "stop")).status).toBe(0);
  expect(await serve.status()).toBe(0);
  expect(home.read(".pelko/service.log")).toMatch(/"event":"stopped"/);
});

test("a host on no account turns remote access on, starts one and pairs a phone", async () => {
  const relay = await TestRelay.start();
  const { home } = await startHost(relay);
  onTestFinished(async () => void (await hostCli(home, "stop")));
  expect(await hostCli(home, "pair")).toMatchObject({
    status: 1,
    stderr: "Pelko: Remote sync is off. Turn it on first. Run 'pelko --host-cli enable'.\n",
  });

  expect(await hostCli(home, "enable")).toMatchObject({
    status: 0,
    stdout: "Remote access is on. Add a phone with 'pelko --host-cli pair'.\n",
  });
  await until("the connection", async () => (await hostStatus(home)).remote.state === "connected");
  const { accountId, deviceId } = (await hostStatus(home)).remote;
  expect(relay.account().log.account).toBe(accountId);
  expect((await hostCli(home, "enable")).status).toBe(0);
  expect((await hostStatus(home)).remote).toMatchObject({ accountId, deviceId });

  const phone = new Phone(relay);
  phone.chosenMachineId = deviceId;
  await pairByTerminal(home, new HostCommand(home, ["pair"]), phone);
  expect(relay.api.accounts.size).toBe(1);
});

/** A host of Claude Code's chats with a phone paired and connected, as a user runs it in a terminal. */
async function hostWithPhone() {
  const relay = await TestRelay.start();
  const config = { agents: ["claude"], watch: true };
  const { home, serve } = await startHost(relay, {}, { config });
  expect((await hostCli(home, "enable")).status).toBe(0);
  return { home, serve, phone: await connectPhone(home, relay) };
}

describe("a terminal that closes", () => {
  test("ends `serve` in order: its sockets go, and an answer that it held reaches its hook", async () => {
    const { home, serve, phone } = await hostWithPhone();
    const hook = new HookSession(home).request("Bash", { command: "deploy the-plan" });
    let hookEnded = false;
    void hook.result.then(() => (hookEnded = true));
    const card = await cardFor(phone, "deploy the-plan");
    const note = "Only in the build folder.";
    expect(
      await phone.answer({ cardId: card.id, action: "deny", note }, { revision: card.revision }),
    ).toMatchObject({ applied: true });
    expect(hookEnded, "the undo window holds the answer").toBe(false);

    serve.signal("SIGHUP");
    expect(await serve.status(), serve.errors).toBe(0);
    expect(JSON.stringify((await hook.result).output)).toContain(note);
    expect(home.read(".pelko/service.log")).toMatch(/"event":"stopped"/);
    expect(["pelko.sock", "control"].filter((socket) => home.exists(`.pelko/${socket}`))).toEqual(
      [],
    );
  });

  test("leaves `serve` running when it was started to outlive its terminal", async () => {
    const pelko = { file: "nohup", args: [program("pelko"), "--host-cli", "serve"] };
    const { home, serve } = await startHost(undefined, {}, { command: pelko });
    serve.signal("SIGHUP");
    expect(await hostStatus(home)).toMatchObject({ name: "Attic" });
    expect((await hostCli(home, "stop")).status).toBe(0);
    expect(await serve.status(), serve.errors).toBe(0);
  });
});

test("a host with no relay set says so when asked to turn remote access on", async () => {
  const { home } = await startHost(undefined);
  onTestFinished(async () => void (await hostCli(home, "stop")));
  expect(await hostCli(home, "enable")).toEqual({
    status: 1,
    stdout: "",
    stderr:
      "Pelko: No relay is set. Set PELKO_RELAY_URL to a relay's address to use remote access.\n",
  });
  expect((await hostStatus(home)).remote).toMatchObject({ enabled: false, state: "off" });
});

test("a host that wakes from sleep tries the relay again at once", async () => {
  const machine = new ScratchHome();
  const logind = await Logind.start(machine);
  const relay = await TestRelay.start();
  const member = new ScriptedDevice(relay, "machine");
  await member.foundAccount();
  const { home } = await startHost(relay, {
    DBUS_SYSTEM_BUS_ADDRESS: machine.env.DBUS_SYSTEM_BUS_ADDRESS!,
  });
  const join = new HostCommand(home, ["join"]);
  const joining = await join.shows("Waiting for approval");
  await member.approve(new URL(scanTerminalQr(home, joining)).searchParams.get("c")!);
  await join.shows("The account's words:");
  join.type("y");
  expect(await join.status(), join.errors).toBe(0);
  await until("the connection", async () => (await hostStatus(home)).remote.state === "connected");
  const { deviceId } = (await hostStatus(home)).remote;

  // Refused six times, the host waits up to 30 s before it tries again; a wake starts it over.
  const tries = () => relay.requests.filter(({ path }) => path.endsWith("/ws")).length;
  const before = tries();
  const refuse = relay.intercept(/GET .*\/ws$/, { status: 503 }, Infinity);
  relay.disconnect(deviceId);
  await until("six refusals", () => tries() - before >= 6);
  const refused = tries();
  logind.announceSleep(true);
  logind.announceSleep(false);
  const woke = Date.now();
  await until("three tries after the wake", () => tries() >= refused + 3);
  expect(Date.now() - woke).toBeLessThan(6_000);
  refuse();
  await until("the connection", () => relay.account().isConnected(deviceId));
});

/** The messages that a guided set-up writes as `PELKO_UI:` lines, read one after another. */
class SetupLines {
  #read = 0;
  constructor(
    readonly command: HostCommand,
    readonly token: string,
  ) {}

  async next(): Promise<any> {
    const prefix = `PELKO_UI:${this.token}:`;
    const line = await until(`message ${this.#read + 1} of the set-up`, () =>
      this.command.output
        .split("\n")
        .filter((line) => line.startsWith(prefix))
        .at(this.#read),
    );
    this.#read += 1;
    return JSON.parse(line.slice(prefix.length));
  }

  reply(value: string): void {
    this.command.type(`PELKO_REPLY:${this.token}:${value}`);
  }
}

test("guided set-up asks over the line protocol and joins the named account at the relay", async () => {
  const relay = await TestRelay.start();
  const member = new ScriptedDevice(relay, "machine");
  await member.foundAccount();
  const token = "00112233445566778899aabbccddeeff";
  const home = new ScratchHome({
    ...relay.environment,
    PELKO_MACHINE_NAME: "Attic",
    PELKO_GUIDED_SETUP: "1",
    PELKO_UI_TOKEN: token,
    PELKO_EXPECT_ACCOUNT: member.accountWords,
  });
  // No service manager here: set-up starts the host by itself.
  home.write("bin/systemctl", "#!/bin/sh\nexit 1\n", 0o755);
  onTestFinished(async () => void (await hostCli(home, "stop")));

  const setup = new HostCommand(home, ["setup"]);
  const lines = new SetupLines(setup, token);
  expect(await lines.next()).toMatchObject({
    kind: "agents",
    agents: [
      { id: "claude", name: "Claude Code", status: "Not found", selected: false },
      { id: "codex" },
      { id: "antigravity" },
    ],
  });
  lines.reply("none");
  expect(await lines.next()).toEqual({
    kind: "text",
    label: "Folder in which new chats begin",
    value: home.root,
  });
  lines.reply("project");
  expect(await lines.next()).toMatchObject({ kind: "confirm", defaultYes: true });
  lines.reply("n");
  expect(await lines.next()).toEqual({ kind: "progress", label: "Starting the Pelko host…" });
  expect(await lines.next()).toEqual({ kind: "progress", label: "Asking to join your account…" });

  const join = await lines.next();
  expect(join).toMatchObject({ kind: "join", code: expect.stringMatching(/^[A-Z0-9]{8}$/) });
  expect(await member.approve(join.code)).toBe(join.fingerprint);
  expect(await lines.next()).toEqual({ kind: "account", fingerprint: member.accountWords });
  // Only a reply of this set-up answers it.
  setup.type("y");
  setup.type("PELKO_REPLY:ffffffffffffffffffffffffffffffff:y");
  lines.reply("y");
  expect(await lines.next()).toEqual({
    kind: "verified",
    fingerprint: member.accountWords,
    phoneTestUnconfirmed: true,
  });
  expect(await setup.status(), setup.errors).toBe(0);

  expect(home.readJson(".pelko/host-config.json")).toEqual({
    agents: [],
    project: home.project,
    watch: false,
  });
  await until("the connection", async () => (await hostStatus(home)).remote.state === "connected");
  expect(await hostStatus(home)).toMatchObject({
    supervised: false,
    remote: { accountFingerprint: member.accountWords },
  });
  expect(relay.account().log.members.size).toBe(2);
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

test("a data folder removed under a running host is made again: the command line reaches the host, and it starts again", async () => {
  const { home, serve } = await startHost(undefined);
  // An agent added while the host runs: what the user chose last is what the host starts by again.
  home.write("bin/claude", '#!/bin/sh\n[ "$1 $2" = "auth status" ]\n', 0o755);
  const agent = await hostCli(home, "agent", "claude");
  expect(agent, agent.stderr).toMatchObject({ status: 0 });
  const config = home.read(".pelko/host-config.json");
  expect(JSON.parse(config)).toMatchObject({ agents: ["claude"] });
  // The host binds the hooks' socket again at a look at the folder that has seen the new file.
  const socket = `${home.data}/pelko.sock`;
  fs.rmSync(socket);
  await until("the hooks' socket again", () => fs.existsSync(socket));
  home.removeData();

  await until("the host to answer in the folder made again", async () => {
    const { status } = await hostCli(home, "status");
    return status === 0;
  });
  expect(await hostStatus(home)).toMatchObject({ name: "Attic" });
  expect(await hostCli(home, "stop")).toMatchObject({ status: 0 });
  expect(await serve.status(), serve.errors).toBe(0);

  // What the host held in memory was written again, so that its next start needs no set-up.
  expect(home.read(".pelko/host-config.json")).toBe(config);
  const again = new HostCommand(home, ["serve"]);
  await again.shows("The Pelko host is running.");
  expect(await hostCli(home, "stop")).toMatchObject({ status: 0 });
  expect(await again.status(), again.errors).toBe(0);
});

test("set-up at a terminal leaves the host running as the user's service", async () => {
  const home = new ScratchHome({ PELKO_MACHINE_NAME: "Attic" });
  home.install("claude", "/bin/true");
  // Stands in for the user's service manager: it runs the host as the unit would.
  home.write(
    "bin/systemctl",
    `#!/bin/sh\necho "$@" >> "$HOME/systemctl.log"\n` +
      `[ "$2" = restart ] && setsid "${program("pelko")}" --host-cli serve --supervised ` +
      `> "$HOME/serve.log" 2>&1 < /dev/null &\nexit 0\n`,
    0o755,
  );
  onTestFinished(async () => void (await hostCli(home, "stop")));
  const setup = new HostCommand(home, ["setup"]);
  await setup.shows("Found claude at");
  await setup.shows("separated by commas [claude]: ");
  setup.type("");
  await setup.shows(`Folder in which new chats begin [${home.root}]: `);
  setup.type("project");
  expect(await setup.status(), setup.errors).toBe(0);
  expect(setup.output).toContain("The host runs as the service pelko-host");
  expect(setup.output).toContain("Next: 'pelko --host-cli join'");

  expect(home.readJson(".pelko/host-config.json")).toEqual({
    agents: ["claude"],
    project: home.project,
    watch: true,
    programs: { claude: home.path("bin/claude") },
  });
  expect(home.read("systemctl.log")).toBe(
    "--user show-environment\n--user daemon-reload\n--user enable pelko-host.service\n" +
      "--user restart pelko-host.service\n",
  );
  const unit = home.read(".config/systemd/user/pelko-host.service");
  expect(unit).toContain(`ExecStart="${program("pelko")}" "--host-cli" "serve" "--supervised"\n`);
  expect(unit).toContain(`Environment="PELKO_MACHINE_NAME=Attic"\n`);
  expect(await hostStatus(home)).toMatchObject({
    supervised: true,
    folder: home.project,
    warnings: [],
  });
  expect(JSON.parse(home.read(".claude/settings.json")).hooks).toBeDefined();
  expect((await hostCli(home, "stop")).status).toBe(0);
  // Once `stop` says so, the host has ended: it writes nothing more and has let go of the account.
  const lock = spawnSync("flock", ["--nonblock", home.path(".pelko/core.lock"), "true"]);
  expect(lock.status, "the account lock is still held").toBe(0);
});

test("set-up says how to run the host where no service manager runs", async () => {
  const home = new ScratchHome();
  home.write("bin/systemctl", "#!/bin/sh\nexit 1\n", 0o755);
  const setup = await hostCli(home, "setup", "--agents", "codex", "--project", home.project);
  expect(setup).toMatchObject({ status: 0 });
  expect(setup.stdout).toContain(
    "This computer runs no service manager for you, so start the host yourself, and keep it " +
      "running: pelko --host-cli serve\n",
  );
  expect(home.readJson(".pelko/host-config.json")).toMatchObject({ agents: ["codex"] });
  expect(await hostCli(home, "setup", "--agents", "toaster")).toMatchObject({
    status: 1,
    stderr: "Pelko: Unknown agent toaster: name claude, codex or antigravity.\n",
  });
});

test("`agent` signs an agent in at the terminal, and has the host serve it", async () => {
  const home = new ScratchHome();
  home.write(".pelko/host-config.json", { agents: ["codex"] });
  home.write(
    "bin/claude",
    '#!/bin/sh\n[ "$PELKO_INTERNAL" = 1 ] || exit 3\n' +
      'if [ "$1 $2" = "auth status" ]; then [ -f "$HOME/signed-in" ]; exit; fi\n' +
      'echo "Paste the code:"; read code; [ "$code" = 1234 ] && touch "$HOME/signed-in"\n',
    0o755,
  );
  const agent = new HostCommand(home, ["agent", "claude"]);
  await agent.shows("Paste the code:");
  agent.type("1234");
  expect(await agent.status(), agent.errors).toBe(0);
  expect(agent.output).toContain("Claude Code is signed in.\nThe host serves Claude Code");
  expect(home.readJson(".pelko/host-config.json")).toEqual({
    agents: ["codex", "claude"],
    programs: { claude: home.path("bin/claude") },
  });
  expect(await hostCli(home, "agent", "claude")).toMatchObject({
    status: 0,
    stdout: expect.stringContaining("Claude Code is signed in."),
  });

  expect(await hostCli(home, "agent", "codex")).toMatchObject({
    status: 1,
    stderr: expect.stringContaining("Codex is not on this computer. Install Codex with"),
  });
});
