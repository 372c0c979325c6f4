// A scripted member of an account: it joins, approves, signs in, and sends and receives envelopes.
import { EventEmitter, once } from "node:events";
import * as http from "node:http";
import * as https from "node:https";
import { buffer } from "node:stream/consumers";
import { onTestFinished } from "vitest";
import { WebSocket } from "ws";
import { until } from "../wait";
import { type DeviceKind, Identity, accountWords, deviceWords, sha256Hex } from "./crypto";
import {
  type EnvelopeHeader,
  type Inner,
  type Payload,
  type SignedEnvelope,
  type Tampering,
  headerOf,
  openEnvelope,
  sealEnvelope,
} from "./envelope";
import { type Change, MembershipLog, signGenesis } from "./membership";
import type { TestRelay } from "./relay";
import type { Frame } from "./relay-account";

const patienceMs = 60_000;

export interface Message extends Inner {
  header: EnvelopeHeader;
}

export class ScriptedDevice {
  readonly identity: Identity;
  /** Every envelope that was opened, and every other frame, in order of arrival. */
  readonly messages: Message[] = [];
  readonly frames: Frame[] = [];
  /** The code with which the last socket closed. */
  closeCode?: number;

  #log?: MembershipLog;
  #joinCode = "";
  #socket?: WebSocket;
  #counter = 0;
  #reading = Promise.resolve();
  #failure?: unknown;
  readonly #taken = new Set<Message>();
  readonly #changes = new EventEmitter().setMaxListeners(0);

  /** The test fails if the device is ever sent something that it cannot verify. */
  constructor(
    protected readonly relay: TestRelay,
    kind: DeviceKind,
  ) {
    this.identity = new Identity(kind);
    onTestFinished(() => {
      this.#socket?.terminate();
      if (this.#failure) throw this.#failure;
    });
  }

  get id(): string {
    return this.identity.device.id;
  }

  /** The six words that this device shows of itself. */
  get words(): string {
    return deviceWords(this.identity.device);
  }

  get accountWords(): string {
    return accountWords(this.log.account);
  }

  /** The account's log as this device last verified it. */
  get log(): MembershipLog {
    if (!this.#log) throw new Error("the device is in no account");
    return this.#log;
  }

  async foundAccount(): Promise<void> {
    const genesis = signGenesis(this.identity);
    await this.#http("POST", "/v1/accounts", {}, { genesis });
    this.#log = new MembershipLog([genesis]);
  }

  /** Asks the relay for a code that a member can approve. */
  async startJoin(): Promise<string> {
    this.#joinCode = (await this.#apply("/v1/join-codes", "create")).code;
    return this.#joinCode;
  }

  /** Claims the code of a member's invitation, given the text of its QR code. */
  async scan(invitation: string): Promise<void> {
    const { protocol, host, searchParams: query } = new URL(invitation);
    if (protocol !== "pelko:" || host !== "join" || query.get("r") !== this.relay.url) {
      throw new Error(`not an invitation to this relay: ${invitation}`);
    }
    if (!this.relay.api.accounts.has(query.get("a")!)) throw new Error("no such account");
    this.#joinCode = query.get("c")!;
    await this.#apply(`/v1/join-codes/${this.#joinCode}/claim`, "claim", this.#joinCode);
  }

  /** Waits for the approval of the code that was made or scanned, and verifies the account. */
  async finishJoin(): Promise<void> {
    const approvedFor = async () => {
      const at = String(Date.now());
      const sig = this.identity.sign("join", ["status", this.#joinCode, at].join("\n"));
      const headers = { "x-pelko-timestamp": at, "x-pelko-signature": sig };
      const reply = await this.#http("GET", `/v1/join-codes/${this.#joinCode}`, headers);
      return JSON.parse(String(reply)).accountId as string | undefined;
    };
    await this.refresh(await until("the approval", approvedFor));
  }

  /** Approves the device that waits behind a code, and returns its six words. */
  async approve(code: string): Promise<string> {
    const { id, signPub, boxPub, kind } = JSON.parse(
      String(await this.call("GET", `join-codes/${code}`)),
    );
    const device = { id, signPub, boxPub, kind };
    await this.#append("devices", { kind: "add", device }, { code });
    return deviceWords(device);
  }

  async revoke(target: string): Promise<void> {
    await this.#append("revocations", { kind: "revoke", target });
  }

  /** Fetches and verifies the device list. */
  async refresh(account = this.log.account): Promise<void> {
    const log = new MembershipLog(
      JSON.parse(String(await this.call("GET", "devices", undefined, account))).log,
    );
    if (log.account !== account) throw new Error("the relay sent another account's log");
    if (!this.#log || log.holds(this.#log.head)) this.#log = log;
  }

  /** Makes a member's signed request for a resource of the account. Throws on a refusal. */
  async call(method: string, resource: string, body?: object, account = this.log.account) {
    const path = `/v1/accounts/${account}/${resource}`;
    const challenge = await this.#http("POST", `/v1/accounts/${account}/challenges`);
    const { nonce } = JSON.parse(String(challenge));
    const signed = [method, path, nonce, sha256Hex(body ? JSON.stringify(body) : "")].join("\n");
    const headers = {
      "x-pelko-device": this.id,
      "x-pelko-nonce": nonce,
      "x-pelko-signature": this.identity.sign("request", signed),
    };
    return this.#http(method, path, headers, body);
  }

  /** Signs in on the account's socket. Queued envelopes follow. */
  async connect(): Promise<void> {
    const url = `${this.relay.url.replace("http", "ws")}/v1/accounts/${this.log.account}/ws`;
    const socket = new WebSocket(url, { ca: this.relay.certificate?.cert });
    const firstFrame = this.frames.length;
    this.#socket = socket;
    this.closeCode = undefined;
    socket.on("message", (data) => this.#inOrder(() => this.#read(JSON.parse(String(data)))));
    socket.on("error", () => socket.terminate());
    socket.on("close", (code) =>
      this.#inOrder(() => {
        if (this.#socket === socket) this.closeCode = code;
      }),
    );
    const isReady = () => this.frames.slice(firstFrame).some(({ t }) => t === "ready");
    await this.until("the sign-in", () => isReady() || this.closeCode);
    if (!isReady()) throw new Error(`the sign-in ended with close code ${this.closeCode}`);
  }

  async disconnect(): Promise<void> {
    this.#socket?.close(1000);
    await this.until("the socket to close", () => this.closeCode);
  }

  sendFrame(frame: Frame): void {
    this.#socket?.send(JSON.stringify(frame));
  }

  /** Seals a payload with the next counter, without sending it. */
  seal(to: string, payload: Payload, tampering?: Tampering): SignedEnvelope {
    const peer = this.log.members.get(to);
    if (!peer) throw new Error(`${to} is not a member`);
    return sealEnvelope(this.identity, this.log, peer, ++this.#counter, payload, tampering);
  }

  /** Sends a payload and waits until the relay has accepted it. Returns the envelope. */
  async send(to: string, payload: Payload, tampering?: Tampering): Promise<SignedEnvelope> {
    const envelope = this.seal(to, payload, tampering);
    const ref = String(this.#counter);
    this.sendFrame({ t: "send", ref, messages: [envelope] });
    const { rejected } = await this.until("the relay's receipt", () =>
      this.frames.find((frame) => frame.t === "sent" && frame.ref === ref),
    );
    if (rejected.length > 0) throw new Error(`the relay rejected it: ${rejected[0].reason}`);
    return envelope;
  }

  /** Waits for the oldest matching message of a type that no earlier call has returned. */
  async next(type: string, matches = (_: Payload): unknown => true): Promise<Message> {
    return this.until(`a payload of type ${type}`, () => {
      const message = this.messages.find(
        (each) => each.payload.type === type && !this.#taken.has(each) && matches(each.payload),
      );
      if (message) this.#taken.add(message);
      return message;
    });
  }

  /** Waits until `probe`, which is asked again whenever something arrives, gives a value. */
  async until<T>(what: string, probe: () => T | undefined | false): Promise<T> {
    const signal = AbortSignal.timeout(patienceMs);
    for (;;) {
      if (this.#failure) throw this.#failure;
      const value = probe();
      if (value) return value;
      await once(this.#changes, "change", { signal }).catch(() => {
        const seen = this.messages.map(({ payload }) => payload.type).join(", ");
        throw new Error(`gave up waiting for ${what}; received so far: ${seen || "nothing"}`);
      });
    }
  }

  /** Called once for each message, before anything that waits for it goes on. */
  protected received(_message: Message): void {}

  #inOrder(step: () => void | Promise<void>) {
    this.#reading = this.#reading
      .then(step)
      .catch((error) => void (this.#failure ??= error))
      .then(() => void this.#changes.emit("change"));
  }

  async #read(frame: Frame) {
    if (frame.t === "msg") return this.#open({ env: frame.env, sig: frame.sig });
    if (frame.t === "challenge") {
      const sig = this.identity.sign("ws", `${this.log.account}\n${frame.nonce}`);
      this.sendFrame({ t: "auth", device: this.id, sig, receive: true });
    }
    // Read past the HTTP interface, so that faults meant for Pelko's requests are left for them.
    if (frame.t === "ready" || frame.t === "members") this.#catchUp();
    this.frames.push(frame);
  }

  #catchUp() {
    const { entries } = this.relay.account(this.log.account).log;
    if (entries.length > this.log.entries.length) this.#log = new MembershipLog(entries);
  }

  #open(envelope: SignedEnvelope) {
    this.#catchUp();
    const message = {
      ...openEnvelope(this.identity, this.log, envelope),
      header: headerOf(envelope),
    };
    this.sendFrame({ t: "ack", ids: [message.id] });
    if (this.messages.some(({ id }) => id === message.id)) return;
    if (
      this.messages.some(
        ({ from, counter }) => from === message.from && counter === message.counter,
      )
    ) {
      throw new Error(`${message.from} used the counter ${message.counter} twice`);
    }
    this.messages.push(message);
    this.received(message);
  }

  async #append(resource: string, change: Change, members: object = {}) {
    await this.refresh();
    const entry = this.log.sign(this.identity, change);
    await this.call("POST", resource, { ...members, entry });
    this.#catchUp();
  }

  async #apply(path: string, ...purpose: string[]): Promise<{ code: string }> {
    const { device } = this.identity;
    const at = Date.now();
    const lines = [...purpose, device.id, device.signPub, device.boxPub, device.kind, at];
    const sig = this.identity.sign("join", lines.join("\n"));
    return JSON.parse(String(await this.#http("POST", path, {}, { device, at, sig })));
  }

  async #http(method: string, path: string, headers = {}, body?: object): Promise<Buffer> {
    const { certificate, url } = this.relay;
    const request = (certificate ? https : http).request(url + path, {
      method,
      headers: { ...headers, ...(body && { "content-type": "application/json" }) },
      ca: certificate?.cert,
      agent: false,
    });
    const [response] = await once(request.end(body && JSON.stringify(body)), "response");
    const reply = await buffer(response);
    if (response.statusCode !== 200) throw new Error(`${method} ${path} was refused: ${reply}`);
    return reply;
  }
}
