// What the test relay keeps for one account, and what happens on the account's sockets.
import type { WebSocket } from "ws";
import { randomHex, verify } from "./crypto";
import { type EnvelopeHeader, type SignedEnvelope, headerOf } from "./envelope";
import type { MembershipLog, SignedEntry } from "./membership";

const closeRefused = 4401;
const closeRevoked = 4403;
const batchLimits = { envelopes: 32, bytes: 921_600, envelopeBytes: 262_144 };

export interface Frame {
  t: string;
  [member: string]: any;
}

/** Ways in which the relay's sockets can be made to misbehave. Change them at any time. */
export interface SocketFaults {
  /** Sockets stay open, but whatever arrives on them is ignored and nothing is sent. */
  stalled?: boolean;
  /** Envelopes for these devices are accepted and queued, but not delivered until `flush`. */
  holdFor?: string[];
  /** Returns the reason for which an envelope is refused, or nothing to let it pass. */
  reject?: (header: EnvelopeHeader) => string | undefined;
  /** Returns true for an envelope that is reported as accepted and then thrown away. */
  lose?: (header: EnvelopeHeader) => boolean;
  /** Frames that are sent out of turn during each sign-in. */
  beforeChallenge?: Frame[];
  beforeReady?: Frame[];
  /** Returns true for a frame on whose arrival the connection is cut without an answer. */
  cutOn?: (frame: Frame, deviceId: string) => boolean;
}

/** What an account needs of the relay around it. */
export interface RelayContext {
  readonly faults: SocketFaults;
  readonly traffic: string[];
  readonly envelopes: SignedEnvelope[];
  readonly frames: { deviceId: string; frame: Frame }[];
  readonly closes: { deviceId: string; code: number; reason: string }[];
  now(): number;
}

interface Connection {
  socket: WebSocket;
  deviceId: string;
  receives: boolean;
  delivered: Set<Queued>;
}

interface Queued extends SignedEnvelope {
  id: string;
  to: string;
  queuedAt: number;
}

export interface Blob {
  from: string;
  to: string;
  size: number;
  sha256: string;
  bytes?: Buffer;
}

export class RelayAccount {
  readonly nonces = new Set<string>();
  readonly blobs = new Map<string, Blob>();
  readonly lastSeen = new Map<string, number>();
  /** Envelopes that their receivers have not acknowledged yet, oldest first. */
  queue: Queued[] = [];
  readonly #connections = new Set<Connection>();

  constructor(
    readonly log: MembershipLog,
    private readonly relay: RelayContext,
  ) {}

  isConnected(deviceId: string): boolean {
    return this.#receivers(deviceId).length > 0;
  }

  /** The signed-in sockets of one device, or of all. */
  sockets(deviceId?: string): WebSocket[] {
    return [...this.#connections]
      .filter((connection) => deviceId === undefined || connection.deviceId === deviceId)
      .map((connection) => connection.socket);
  }

  /** Appends to the log, shuts out whoever that revoked and tells the others. */
  append(entry: SignedEntry): void {
    this.log.append(entry);
    for (const id of this.log.revoked.keys()) {
      this.queue = this.queue.filter((queued) => queued.to !== id);
      for (const socket of this.sockets(id)) this.#shutOut(socket);
    }
    this.broadcast({ t: "members", head: this.log.head.seq });
  }

  broadcast(frame: Frame, except?: string): void {
    for (const { socket, deviceId } of this.#receivers()) {
      if (deviceId !== except) this.#send(socket, frame);
    }
  }

  /** Queues an envelope for a device and delivers it if that can be done now. Checks nothing. */
  enqueue({ env, sig }: SignedEnvelope, to: string): void {
    const now = this.relay.now();
    this.queue.push({ env, sig, id: headerOf({ env, sig }).id, to, queuedAt: now });
    this.flush(now);
  }

  /** Delivers every queued envelope that its receiver's present connection has not had yet. */
  flush(serverNow = this.relay.now()): void {
    for (const queued of this.queue) {
      if (this.relay.faults.stalled || this.relay.faults.holdFor?.includes(queued.to)) continue;
      for (const { socket, delivered } of this.#receivers(queued.to)) {
        if (delivered.has(queued)) continue;
        delivered.add(queued);
        const { env, sig, queuedAt } = queued;
        this.#send(socket, { t: "msg", env, sig, queuedAt, serverNow });
      }
    }
  }

  /** Challenges a newly opened socket and serves it from then on. */
  accept(socket: WebSocket): void {
    const nonce = randomHex(16);
    let connection: Connection | undefined;
    socket.on("message", (data) => {
      this.relay.traffic.push(String(data));
      if (this.relay.faults.stalled) return;
      const frame: Frame = JSON.parse(String(data));
      if (connection) this.#handle(connection, frame);
      else connection = this.#signIn(socket, nonce, frame);
    });
    socket.on(
      "close",
      (code, reason) => connection && this.#leave(connection, code, String(reason)),
    );
    socket.on("error", () => socket.terminate());
    for (const early of this.relay.faults.beforeChallenge ?? []) this.#send(socket, early);
    this.#send(socket, { t: "challenge", nonce });
  }

  #signIn(socket: WebSocket, nonce: string, frame: Frame): Connection | undefined {
    const device = this.log.members.get(frame.device) ?? this.log.revoked.get(frame.device);
    if (frame.t !== "auth" || !device) return void socket.close(closeRefused, "not a member");
    if (!verify("ws", `${this.log.account}\n${nonce}`, device.signPub, frame.sig)) {
      return void socket.close(closeRefused, "bad signature");
    }
    if (this.log.revoked.has(device.id)) return void this.#shutOut(socket);

    const receives = frame.receive === true;
    const connection: Connection = { socket, deviceId: device.id, receives, delivered: new Set() };
    this.#connections.add(connection);
    for (const early of this.relay.faults.beforeReady ?? []) this.#send(socket, early);
    this.#send(socket, { t: "ready", head: this.log.head.seq });
    if (receives) {
      this.#announce(device.id, true);
      this.flush();
    }
    return connection;
  }

  #leave(connection: Connection, code: number, reason: string) {
    const { deviceId, receives } = connection;
    this.#connections.delete(connection);
    this.relay.closes.push({ deviceId, code, reason });
    if (receives && !this.isConnected(deviceId)) this.#announce(deviceId, false);
  }

  #announce(deviceId: string, connected: boolean) {
    const at = this.relay.now();
    this.lastSeen.set(deviceId, at);
    this.broadcast({ t: "presence", deviceId, connected, at }, deviceId);
  }

  #handle({ socket, deviceId }: Connection, frame: Frame) {
    this.relay.frames.push({ deviceId, frame });
    if (this.relay.faults.cutOn?.(frame, deviceId)) return socket.terminate();
    switch (frame.t) {
      case "ping":
        return this.#send(socket, { t: "pong" });
      case "ack":
        this.queue = this.queue.filter(({ id, to }) => to !== deviceId || !frame.ids.includes(id));
        return;
      case "send":
        return this.#send(socket, this.#takeBatch(deviceId, frame.ref, frame.messages));
      case "preview":
        return this.#forwardPreview(socket, deviceId, frame);
      default:
        return this.#send(socket, { t: "error", reason: "bad_frame" });
    }
  }

  #takeBatch(sender: string, ref: string, envelopes: SignedEnvelope[]): Frame {
    const bytes = envelopes.reduce((sum, { env, sig }) => sum + Buffer.byteLength(env + sig), 0);
    if (envelopes.length > batchLimits.envelopes || bytes > batchLimits.bytes) {
      return { t: "error", reason: "batch_too_large" };
    }
    const ids: string[] = [];
    const rejected: { index: number; reason: string }[] = [];
    envelopes.forEach((envelope, index) => {
      const header = headerOf(envelope);
      const reason = this.#faultOf(sender, envelope) ?? this.relay.faults.reject?.(header);
      if (reason) return void rejected.push({ index, reason });
      ids.push(header.id);
      this.relay.envelopes.push(envelope);
      if (!this.relay.faults.lose?.(header)) this.enqueue(envelope, header.to);
    });
    return { t: "sent", ref, ids, rejected };
  }

  #faultOf(sender: string, { env, sig }: SignedEnvelope): string | undefined {
    const { account, from, to } = headerOf({ env, sig });
    const device = this.log.members.get(sender);
    if (Buffer.byteLength(env + sig) > batchLimits.envelopeBytes) return "too_large";
    if (!device || account !== this.log.account || from !== sender) return "wrong_sender";
    if (!verify("envelope", env, device.signPub, sig)) return "bad_signature";
    return this.log.members.has(to) ? undefined : "unknown_recipient";
  }

  #forwardPreview(socket: WebSocket, from: string, { to, session, seq, box }: Frame) {
    const receivers = this.#receivers(String(to));
    if (receivers.length === 0) this.#send(socket, { t: "error", reason: "preview_refused" });
    for (const receiver of receivers) {
      this.#send(receiver.socket, { t: "preview", from, session, seq, box });
    }
  }

  #receivers(deviceId?: string): Connection[] {
    return [...this.#connections].filter(
      (connection) =>
        connection.receives && (deviceId ?? connection.deviceId) === connection.deviceId,
    );
  }

  #shutOut(socket: WebSocket) {
    this.#send(socket, { t: "error", reason: "device revoked" });
    socket.close(closeRevoked, "device revoked");
  }

  #send(socket: WebSocket, frame: Frame) {
    if (!this.relay.faults.stalled && socket.readyState === socket.OPEN) {
      socket.send(JSON.stringify(frame));
    }
  }
}
