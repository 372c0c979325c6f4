// Pelko as a computer of an account at the test relay.
import type { AppState, RemoteStatus } from "../../../../app/web/src/backend/records";
import { installClaude } from "../claude";
import { Drive, type Limits } from "../drive";
import { type Environment, ScratchHome } from "../home";
import { type Hook, HookSession } from "../hook";
import { type ScriptEntry, ScriptedModel } from "../model";
import { until } from "../wait";
import { AppWindow, skipFirstRun } from "../window";
import { ScriptedDevice } from "./device";
import { Phone } from "./phone";
import { TestRelay } from "./relay";

export class Computer {
  private constructor(
    readonly relay: TestRelay,
    readonly home: ScratchHome,
    public pelko: Drive,
    private readonly limits: Limits,
  ) {}

  /** Starts Pelko under the name "Studio", with remote access off. */
  static async start(relay: TestRelay, env: Environment = {}, limits: Limits = {}) {
    const home = new ScratchHome({ ...relay.environment, PELKO_MACHINE_NAME: "Studio", ...env });
    if (limits.user) home.handTo(limits.user);
    return new Computer(relay, home, await Drive.start(home, limits), limits);
  }

  /** Starts a relay, and a computer that founds an account there. */
  static async connected(env: Environment = {}, limits: Limits = {}): Promise<Computer> {
    const computer = await Computer.start(await TestRelay.start(), env, limits);
    await computer.switchRemote(true);
    await computer.statusWhere({ state: "connected" });
    return computer;
  }

  /** The remote state file. */
  get saved(): any {
    return this.home.readJson(".pelko/remote/state.json");
  }

  call<T = any>(...call: Parameters<Drive["call"]>): Promise<T> {
    return this.pelko.call(...call);
  }

  /** Runs a command that has to fail, and gives its error as the interface gets it. */
  refusal(...call: Parameters<Drive["call"]>): Promise<unknown> {
    return this.call(...call).then(
      () => Promise.reject(new Error(`${call[0]} succeeded`)),
      (error) => error.reason,
    );
  }

  async changeSettings(changes: object): Promise<void> {
    const { settings } = await this.pelko.state();
    await this.call("set_settings", { settings: { ...settings, ...changes }, base: settings });
  }

  switchRemote(remoteEnabled: boolean): Promise<void> {
    return this.changeSettings({ remoteEnabled });
  }

  status(): Promise<RemoteStatus> {
    return this.call("remote_status");
  }

  /** Waits for a status that has the given members, or passes the given test. */
  statusWhere(wanted: Partial<RemoteStatus> | ((status: RemoteStatus) => unknown)) {
    const fits = (status: any) =>
      typeof wanted === "function"
        ? wanted(status)
        : Object.entries(wanted).every(([name, value]) => status[name] === value);
    let last: RemoteStatus | undefined;
    const what = () =>
      `the status ${JSON.stringify(wanted) ?? wanted}; the last was ${JSON.stringify(last)}`;
    return until(what, async () => {
      last = await this.status();
      return fits(last) ? last : undefined;
    });
  }

  /** Pairs a new phone, and waits until that is online and has the deck. */
  async pairPhone(): Promise<Phone> {
    const phone = new Phone(this.relay);
    const { qr, rawCode } = await this.call("remote_start_pairing");
    await phone.scan(qr);
    await this.call("remote_approve_pairing", { code: rawCode, fingerprint: phone.words });
    await this.#admit(phone);
    await phone.deckWhere();
    return phone;
  }

  /** Adds a scripted computer, and waits until that is online. */
  async addComputer(): Promise<ScriptedDevice> {
    const other = new ScriptedDevice(this.relay, "machine");
    const [code, { accountId }] = [await other.startJoin(), await this.status()];
    const approval = { code, kind: "machine", accountId, fingerprint: other.words };
    await this.call("remote_approve_pairing", approval);
    await this.#admit(other);
    return other;
  }

  /** An agent asks to run a command. */
  ask(command: string, chat = "chat-1", agent: "claude" | "codex" = "claude"): Hook {
    return this.#agent(chat, agent).request("Bash", { command });
  }

  /** An agent ends its turn with a message. */
  async finishTurn(message: string, chat = "chat-1"): Promise<void> {
    await this.#agent(chat).send("Stop", { last_assistant_message: message });
  }

  /** An agent's chat, run as the user that Pelko runs as. */
  #agent(chat: string, agent: "claude" | "codex" = "claude"): HookSession {
    return new HookSession(this.home, chat, { user: this.limits.user, agent });
  }

  /** Stops Pelko, does what is to happen meanwhile, and starts it again. */
  async restart(meanwhile?: () => unknown, signal?: NodeJS.Signals): Promise<void> {
    await this.pelko.stop(signal);
    await meanwhile?.();
    this.pelko = await Drive.start(this.home, this.limits);
  }

  async #admit(device: ScriptedDevice): Promise<void> {
    await device.finishJoin();
    await device.connect();
    await this.statusWhere(({ devices }) =>
      devices.some(({ deviceId, connected }) => deviceId === device.id && connected),
    );
  }
}

/** A connected computer with one phone. */
export async function pairedComputer(env: Environment = {}, limits: Limits = {}) {
  const computer = await Computer.connected(env, limits);
  const phone = await computer.pairPhone();
  return { computer, phone, relay: computer.relay, id: phone.machineId };
}

/**
 * The window, with remote access on and a phone paired through its commands. `prepare` readies
 * the home before the application starts, as installing an agent there does.
 */
export async function windowAndPhone(prepare: (home: ScratchHome) => unknown = () => {}) {
  const relay = await TestRelay.start();
  const home = new ScratchHome({ ...relay.environment, PELKO_MACHINE_NAME: "Studio" });
  skipFirstRun(home);
  await prepare(home);
  const window = await AppWindow.open(home);
  const status = (): Promise<RemoteStatus> => window.invoke("remote_status");
  const { settings }: AppState = await window.invoke("get_state");
  const remoteOn = { settings: { ...settings, remoteEnabled: true }, base: settings };
  await window.invoke("set_settings", remoteOn);
  await until("remote access", async () => (await status()).state === "connected");

  const phone = new Phone(relay);
  const { qr, rawCode } = await window.invoke("remote_start_pairing");
  await phone.scan(qr);
  await window.invoke("remote_approve_pairing", { code: rawCode, fingerprint: phone.words });
  await phone.finishJoin();
  await phone.connect();
  await until("the phone", async () =>
    (await status()).devices.some(({ deviceId, connected }) => deviceId === phone.id && connected),
  );
  await phone.deckWhere();
  return { home, window, phone };
}

/**
 * The window and a phone, as `windowAndPhone` makes them, with the real Claude Code installed and
 * connected, speaking to a model that follows the script; the window has shown the empty deck.
 */
export async function windowAndPhoneWithClaude(...script: ScriptEntry[]) {
  const model = await ScriptedModel.start(...script);
  const { home, window, phone } = await windowAndPhone((home) => installClaude(home, model));
  await window.invoke("connect", { agents: ["claude"] });
  await window.waitForText("All clear.");
  return { model, home, window, phone };
}

/** Waits until the phone's deck has a card that asks to run the command. */
export async function cardFor(phone: Phone, command: string) {
  const asks = (card: any) => card.detail?.text === command;
  return (await phone.deckWhere(({ deck }) => deck.some(asks))).deck.find(asks)!;
}

/** Returns once the computer has dealt with all that the phone has sent it so far. */
export async function caughtUp(phone: Phone): Promise<void> {
  await phone.request({ method: "deck" });
}
