import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { onTestFinished } from "vitest";
import { type Environment, ScratchHome } from "../support/home";
import { program } from "../support/programs";
import { Phone } from "../support/remote/phone";
import { type RelayOptions, TestRelay } from "../support/remote/relay";

/** Pelko's relay client by itself, in a home of its own (see tests/remote/probe). */
export class Probe {
  readonly home: ScratchHome;
  readonly #child;
  readonly #waiting = new Map<number, (reply: { ok?: unknown; error?: string }) => void>();
  #lastId = 0;

  /** `wrapper` is a command that prepares the probe's surroundings and then runs it. */
  constructor(env: Environment, wrapper: string[] = []) {
    this.home = new ScratchHome(env);
    this.home.env.TMPDIR = this.home.project;
    const [command, ...args] = [...wrapper, program("pelko-remote-probe")];
    this.#child = spawn(command!, args, { env: this.home.env, stdio: ["pipe", "pipe", "ignore"] });
    createInterface(this.#child.stdout).on("line", (line) => {
      const reply = JSON.parse(line);
      this.#waiting.get(reply.id)?.(reply);
    });
    const exited = once(this.#child, "exit");
    onTestFinished(async () => {
      this.#child.stdin.end();
      const [code, signal] = await exited;
      if (code !== 0) throw new Error(`the probe ended with ${signal ?? code}`);
    });
  }

  /** Rejects with the text of the command's error. */
  call(command: string, args: object = {}): Promise<any> {
    const id = ++this.#lastId;
    this.#child.stdin.write(JSON.stringify({ id, command, args }) + "\n");
    return new Promise((resolve, reject) =>
      this.#waiting.set(id, ({ ok, error }) => (error ? reject(new Error(error)) : resolve(ok))),
    );
  }

  /** The text of the error with which a command fails. */
  failure(command: string, args: object = {}): Promise<string> {
    return this.call(command, args).then(
      () => "(no error)",
      (error: Error) => error.message,
    );
  }

  get state() {
    return this.home.readJson(".pelko/remote/state.json");
  }
}

/** A computer that has founded an account at a new relay. */
export async function founded(options?: RelayOptions) {
  const relay = await TestRelay.start(options);
  const computer = new Probe(relay.environment);
  const { id } = await computer.call("create_keys");
  const account = await computer.call("found");
  return { relay, computer, id: id as string, account };
}

export async function pairPhone(relay: TestRelay, computer: Probe): Promise<Phone> {
  const phone = new Phone(relay);
  const { code, qr } = await computer.call("invite");
  await phone.scan(qr);
  await computer.call("approve", { code });
  await phone.finishJoin();
  await phone.connect();
  return phone;
}

/** A computer and a phone of one account, both signed in. */
export async function paired(options?: RelayOptions) {
  const setting = await founded(options);
  const phone = await pairPhone(setting.relay, setting.computer);
  await setting.computer.call("connect");
  return { ...setting, phone };
}
