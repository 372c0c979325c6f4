// A relay on loopback for tests. It checks every signature, records all that it sees, and can be
// told to refuse, stall, drop, lie and restart.
import { once } from "node:events";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import * as http from "node:http";
import * as https from "node:https";
import type { AddressInfo, Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Duplex } from "node:stream";
import { buffer } from "node:stream/consumers";
import { onTestFinished } from "vitest";
import { WebSocketServer } from "ws";
import { runProgram } from "../run";
import { type SignedEnvelope, headerOf } from "./envelope";
import type { Frame, RelayAccount, RelayContext, SocketFaults } from "./relay-account";
import { type Reply, type Request, RelayApi } from "./relay-api";

export { joinCodeLifetimeMs, refusal } from "./relay-api";

/**
 * What an intercepted request gets: a given reply, none ever ("stall"), a cut connection ("drop"),
 * or whatever a function makes of the request and of `proceed`, which carries it out honestly.
 * Pelko's relay client never repeats a request, also when a connection that it had kept is cut.
 */
export type Interception =
  | Reply
  | "stall"
  | "drop"
  | ((request: Request, proceed: () => Reply) => Reply | "drop" | Promise<Reply | "drop">);

export interface RelayOptions {
  /** Serves TLS with a fresh self-signed certificate for this subject, such as "IP:127.0.0.1". */
  certificateFor?: string;
}

function makeCertificate(subject: string) {
  const folder = mkdtempSync(join(tmpdir(), "pelko-relay-"));
  onTestFinished(() => rmSync(folder, { recursive: true }));
  const [keyFile, file] = [join(folder, "key.pem"), join(folder, "certificate.pem")];
  const request = "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=relay";
  const output = ["-addext", `subjectAltName=${subject}`, "-keyout", keyFile, "-out", file];
  runProgram("openssl", [...request.split(" "), ...output], { stdio: "pipe" });
  return { file, key: readFileSync(keyFile), cert: readFileSync(file) };
}

export class TestRelay implements RelayContext {
  readonly api = new RelayApi(this);
  faults: SocketFaults = {};

  /** Every request line, request body and socket message that the relay was able to read. */
  readonly traffic: string[] = [];
  readonly requests: Request[] = [];
  /** The envelopes that were accepted, in order. */
  readonly envelopes: SignedEnvelope[] = [];
  /** The frames of signed-in devices, and how their sockets ended (1006: without a close frame). */
  readonly frames: RelayContext["frames"] = [];
  readonly closes: RelayContext["closes"] = [];
  readonly certificate?: ReturnType<typeof makeCertificate>;

  readonly #server: http.Server;
  readonly #webSockets = new WebSocketServer({ noServer: true });
  readonly #sockets = new Set<Socket>();
  readonly #interceptions: { pattern: RegExp; action: Interception; remaining: number }[] = [];
  #port = 0;
  #clockOffsetMs = 0;

  /** Starts a relay that stops by itself when the test ends. */
  static async start(options: RelayOptions = {}): Promise<TestRelay> {
    const relay = new TestRelay(options);
    await relay.resume();
    onTestFinished(() => relay.stop());
    return relay;
  }

  private constructor({ certificateFor }: RelayOptions) {
    this.certificate = certificateFor ? makeCertificate(certificateFor) : undefined;
    this.#server = this.certificate ? https.createServer(this.certificate) : http.createServer();
    this.#server.on("connection", (socket: Socket) => {
      this.#sockets.add(socket);
      socket.on("close", () => this.#sockets.delete(socket));
    });
    this.#server.on("request", (message, response) => {
      this.#serve(message, response).catch(() => response.destroy());
    });
    this.#server.on("upgrade", (message, socket, head) => this.#upgrade(message, socket, head));
  }

  get url(): string {
    return `${this.certificate ? "https" : "http"}://127.0.0.1:${this.#port}`;
  }

  /** The variables that point Pelko at this relay, with its keys in a file. */
  get environment(): Record<string, string> {
    const trust = this.certificate && { SSL_CERT_FILE: this.certificate.file };
    return { PELKO_RELAY_URL: this.url, PELKO_KEYSTORE: "file", ...trust };
  }

  /** The account with this id, or without one the account that was founded last. */
  account(id?: string): RelayAccount {
    const account = id ? this.api.accounts.get(id) : [...this.api.accounts.values()].at(-1);
    if (!account) throw new Error("the relay has no such account");
    return account;
  }

  now(): number {
    return Date.now() + this.#clockOffsetMs;
  }

  /** Ages join codes and queued envelopes. */
  advanceClock(milliseconds: number): void {
    this.#clockOffsetMs += milliseconds;
  }

  /**
   * Takes over the next `times` requests or socket upgrades whose "METHOD /path" matches.
   * Returns the function that ends the interception early.
   */
  intercept(pattern: RegExp, action: Interception, times = 1): () => void {
    const interception = { pattern, action, remaining: times };
    this.#interceptions.push(interception);
    return () => void (interception.remaining = 0);
  }

  /** Delivers an envelope unchecked: a replay, a forgery, or one that is meant for someone else. */
  deliver(envelope: SignedEnvelope, to = headerOf(envelope).to): void {
    this.#accountOf(to).enqueue(envelope, to);
  }

  /** Writes a frame, or any text or bytes, on a device's sockets. */
  push(deviceId: string, frame: Frame | string | Uint8Array): void {
    const data = typeof frame === "object" && "t" in frame ? JSON.stringify(frame) : frame;
    for (const socket of this.#accountOf(deviceId).sockets(deviceId)) socket.send(data);
  }

  /** Ends a device's sockets: with a close frame if a code is given, else by cutting them. */
  disconnect(deviceId: string, code?: number, reason?: string): void {
    for (const socket of this.#accountOf(deviceId).sockets(deviceId)) {
      if (code) socket.close(code, reason);
      else socket.terminate();
    }
  }

  /** Ends all socket faults and delivers what they held back. */
  heal(): void {
    this.faults = {};
    for (const account of this.api.accounts.values()) account.flush();
  }

  /** Cuts every connection and stops listening. Accounts, queues and blobs are kept. */
  async stop(): Promise<void> {
    const closed = new Promise((resolve) => this.#server.close(resolve));
    for (const socket of this.#sockets) socket.destroy();
    await closed;
  }

  /** Listens again at the same address. */
  async resume(): Promise<void> {
    await once(this.#server.listen(this.#port, "127.0.0.1"), "listening");
    this.#port = (this.#server.address() as AddressInfo).port;
  }

  #accountOf(deviceId: string): RelayAccount {
    const accounts = [...this.api.accounts.values()].reverse();
    const account = accounts.find(({ log }) => log.members.has(deviceId));
    if (!account) throw new Error(`${deviceId} is in no account`);
    return account;
  }

  /** Records a request and returns the interception that applies to it. */
  #receive(request: Request): Interception | undefined {
    const line = `${request.method} ${request.path}`;
    this.requests.push(request);
    this.traffic.push(line, request.body.toString());
    const match = this.#interceptions.find((each) => each.remaining > 0 && each.pattern.test(line));
    if (match) match.remaining--;
    return match?.action;
  }

  async #serve(message: http.IncomingMessage, response: http.ServerResponse) {
    const { method = "", url: path = "", headers } = message;
    const request = { method, path, headers, body: await buffer(message) };
    const proceed = () => this.api.handle(request);
    const action = this.#receive(request) ?? proceed;
    const reply = typeof action === "function" ? await action(request, proceed) : action;
    if (reply === "stall") return;
    if (reply === "drop") return void response.destroy();
    const isRaw = typeof reply.body === "string" || reply.body instanceof Buffer;
    response.writeHead(reply.status).end(isRaw ? reply.body : JSON.stringify(reply.body));
  }

  #upgrade(message: http.IncomingMessage, socket: Duplex, head: Buffer) {
    const { url: path = "", headers } = message;
    socket.on("error", () => socket.destroy());
    const action = this.#receive({ method: "GET", path, headers, body: Buffer.alloc(0) });
    const account = this.api.accounts.get(/^\/v1\/accounts\/(\w+)\/ws$/.exec(path)?.[1] ?? "");
    if (action === "stall") return;
    if (action === "drop") return void socket.destroy();
    if (action || !account) {
      const status = typeof action === "object" ? action.status : 404;
      return void socket.end(`HTTP/1.1 ${status} Refused\r\nContent-Length: 0\r\n\r\n`);
    }
    this.#webSockets.handleUpgrade(message, socket, head, (opened) => account.accept(opened));
  }
}
