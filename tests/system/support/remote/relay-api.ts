// The test relay's HTTP interface: accounts, challenges, the device list, join codes and blobs.
import { randomInt } from "node:crypto";
import type { IncomingHttpHeaders } from "node:http";
import { type PublicDevice, idMatchesKeys, randomHex, sha256Hex, verify } from "./crypto";
import { type EntryBody, EntryError, MembershipLog, type SignedEntry } from "./membership";
import { RelayAccount, type RelayContext } from "./relay-account";

export const joinCodeLifetimeMs = 10 * 60_000;
const blobLifetimeMs = 60 * 60_000;
const clockToleranceMs = 5 * 60_000;
const largestBlobBytes = 96 * 1024 * 1024;
const codeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

export interface Request {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: Buffer;
}

/** A Buffer or a string is sent as it is, any other body as JSON. */
export interface Reply {
  status: number;
  body?: unknown;
}

export const refusal = (status: number, reason: string, message = reason): Reply => ({
  status,
  body: { message, reason },
});

class Refusal extends Error {
  constructor(
    readonly status: number,
    readonly reason: string,
  ) {
    super(reason.replaceAll("_", " "));
  }
}

function refuseUnless(condition: unknown, status: number, reason: string): asserts condition {
  if (!condition) throw new Refusal(status, reason);
}

interface JoinCode {
  expiresAt: number;
  /** Set from the start for a member's invitation, and on approval for a joining device's code. */
  account?: string;
  device?: PublicDevice;
  approved?: boolean;
}

function jsonBody({ headers, body }: Request) {
  refuseUnless(headers["content-type"] === "application/json", 415, "not_json");
  return JSON.parse(body.toString());
}

export class RelayApi {
  readonly accounts = new Map<string, RelayAccount>();
  /** Lets the relay lie: turns the true log into the one that `deviceId` is shown. */
  presentLog?: (log: SignedEntry[], deviceId: string) => SignedEntry[];
  readonly #codes = new Map<string, JoinCode>();

  constructor(private readonly relay: RelayContext) {}

  handle(request: Request): Reply {
    try {
      return { status: 200, body: this.#route(request) };
    } catch (error) {
      if (error instanceof Refusal) return refusal(error.status, error.reason, error.message);
      if (error instanceof EntryError) return refusal(409, error.reason, error.message);
      return refusal(400, "bad_request", String(error));
    }
  }

  #route(request: Request): unknown {
    const [, version, collection, id, resource, item] = request.path.split("/");
    refuseUnless(version === "v1", 404, "not_found");
    const shape = [collection, id && "*", resource, item && "*"].filter(Boolean).join("/");
    switch (`${request.method} ${shape}`) {
      case "POST accounts":
        return this.#createAccount(jsonBody(request).genesis);
      case "POST join-codes":
        return this.#issueCode({ device: this.#applicant(request, "create") });
      case "POST join-codes/*/claim":
        return this.#claimCode(id!, this.#applicant(request, "claim", id!));
      case "GET join-codes/*":
        return this.#joinStatus(id!, request);
    }
    refuseUnless(collection === "accounts", 404, "not_found");
    const account = this.accounts.get(id ?? "");
    refuseUnless(account, 404, "unknown_account");
    if (request.method === "POST" && resource === "challenges") {
      const nonce = randomHex(16);
      account.nonces.add(nonce);
      return { nonce };
    }
    return this.#routeForMember(request, account, resource ?? "", item ?? "");
  }

  #routeForMember(request: Request, account: RelayAccount, resource: string, item: string) {
    const member = this.#authenticate(request, account);
    switch (`${request.method} ${resource}${item && "/*"}`) {
      case "GET devices":
        return this.#deviceList(account, member);
      case "POST devices":
        return this.#approve(account, jsonBody(request));
      case "POST revocations":
        return this.#append(account, jsonBody(request).entry, "revoke");
      case "POST join-codes":
        return this.#issueCode({ account: account.log.account });
      case "GET join-codes/*": {
        const { device, expiresAt } = this.#openCode(item, account);
        return device ? { ...device, expiresAt } : { status: "waiting", expiresAt };
      }
      case "POST blobs":
        return this.#reserveBlob(account, member, jsonBody(request));
      case "PUT blobs/*":
        return this.#storeBlob(account, member, item, request);
      case "GET blobs/*": {
        const blob = account.blobs.get(item);
        refuseUnless(blob?.bytes && blob.to === member, 404, "blob_not_found");
        return blob.bytes;
      }
      case "DELETE blobs/*":
        return { ok: account.blobs.get(item)?.from === member && account.blobs.delete(item) };
      default:
        throw new Refusal(404, "not_found");
    }
  }

  /** Returns the id of the member that signed the request. A nonce serves once. */
  #authenticate({ method, path, headers, body }: Request, { log, nonces }: RelayAccount): string {
    const id = String(headers["x-pelko-device"]);
    const nonce = String(headers["x-pelko-nonce"]);
    const device = log.members.get(id) ?? log.revoked.get(id);
    refuseUnless(nonces.delete(nonce), 401, "bad_nonce");
    refuseUnless(device, 403, "not_a_member");
    const signed = [method, path, nonce, sha256Hex(body)].join("\n");
    const sig = String(headers["x-pelko-signature"]);
    refuseUnless(verify("request", signed, device.signPub, sig), 401, "bad_signature");
    refuseUnless(log.members.has(id), 403, "device_revoked");
    refuseUnless(body.length > 0 || !headers["content-type"], 400, "content_type_without_body");
    return id;
  }

  /** Returns the device that presents itself in the body and has signed for it. */
  #applicant(request: Request, ...purpose: string[]): PublicDevice {
    const { device, at, sig } = jsonBody(request);
    refuseUnless(idMatchesKeys(device), 400, "bad_device");
    const lines = [...purpose, device.id, device.signPub, device.boxPub, device.kind];
    this.#checkJoinSignature(device, lines, at, sig);
    return device;
  }

  #checkJoinSignature(device: PublicDevice, lines: string[], at: number, sig: string) {
    refuseUnless(Math.abs(Date.now() - at) <= clockToleranceMs, 401, "bad_timestamp");
    const signed = [...lines, at].join("\n");
    refuseUnless(verify("join", signed, device.signPub, sig), 401, "bad_signature");
  }

  #createAccount(genesis: SignedEntry) {
    const log = new MembershipLog([genesis]);
    refuseUnless(!this.accounts.has(log.account), 409, "account_exists");
    this.accounts.set(log.account, new RelayAccount(log, this.relay));
    return { accountId: log.account };
  }

  #deviceList(account: RelayAccount, asker: string) {
    const log = [...account.log.entries];
    const devices = [...account.log.members.keys()].map((deviceId) => ({
      deviceId,
      connected: account.isConnected(deviceId),
      lastSeenAt: account.lastSeen.get(deviceId) ?? null,
    }));
    return { log: this.presentLog?.(log, asker) ?? log, relay: { devices } };
  }

  #append(account: RelayAccount, entry: SignedEntry, kind: EntryBody["kind"]) {
    refuseUnless(JSON.parse(entry.body).kind === kind, 409, "bad_entry");
    account.append(entry);
    return { seq: account.log.head.seq, head: account.log.head.hash };
  }

  #approve(account: RelayAccount, { code, entry }: { code: string; entry: SignedEntry }) {
    const joinCode = this.#openCode(code, account);
    refuseUnless(joinCode.device, 409, "code_waiting");
    const added = (JSON.parse(entry.body) as EntryBody).device;
    const members = ["id", "signPub", "boxPub", "kind"] as const;
    const isWaitingDevice = members.every((member) => added?.[member] === joinCode.device![member]);
    refuseUnless(isWaitingDevice, 409, "bad_entry");
    const appended = this.#append(account, entry, "add");
    Object.assign(joinCode, { account: account.log.account, approved: true });
    return appended;
  }

  #issueCode(holder: Pick<JoinCode, "account" | "device">) {
    const code = Array.from({ length: 8 }, () => codeAlphabet[randomInt(32)]).join("");
    const expiresAt = this.relay.now() + joinCodeLifetimeMs;
    this.#codes.set(code, { ...holder, expiresAt });
    return { code, expiresAt };
  }

  /** A code that can still be claimed or approved, by `account` if one is given. */
  #openCode(code: string, account?: RelayAccount): JoinCode {
    const joinCode = this.#codes.get(code);
    refuseUnless(joinCode, 404, "code_not_found");
    const isForeign = account && joinCode.account && joinCode.account !== account.log.account;
    refuseUnless(!isForeign, 404, "code_not_found");
    refuseUnless(!joinCode.approved, 409, "code_used");
    refuseUnless(this.relay.now() < joinCode.expiresAt, 410, "code_expired");
    return joinCode;
  }

  #claimCode(code: string, device: PublicDevice) {
    const joinCode = this.#openCode(code);
    refuseUnless(!joinCode.device, 409, "code_used");
    joinCode.device = device;
    this.accounts.get(joinCode.account!)!.broadcast({ t: "join_claimed", code });
    return { code, expiresAt: joinCode.expiresAt };
  }

  #joinStatus(code: string, { headers }: Request) {
    const joinCode = this.#codes.get(code);
    refuseUnless(joinCode?.device, 404, "code_not_found");
    const [at, sig] = [Number(headers["x-pelko-timestamp"]), String(headers["x-pelko-signature"])];
    this.#checkJoinSignature(joinCode.device, ["status", code], at, sig);
    if (joinCode.approved) return { status: "approved", accountId: joinCode.account };
    return { status: "pending", expiresAt: this.#openCode(code).expiresAt };
  }

  #reserveBlob(
    account: RelayAccount,
    from: string,
    { to, size, sha256 }: { to: string; size: number; sha256: string },
  ) {
    refuseUnless(account.log.members.has(to), 400, "unknown_recipient");
    refuseUnless(size <= largestBlobBytes, 413, "blob_too_large");
    const blobId = randomHex(16);
    account.blobs.set(blobId, { from, to, size, sha256 });
    return { blobId, expiresAt: this.relay.now() + blobLifetimeMs };
  }

  #storeBlob(account: RelayAccount, from: string, blobId: string, { headers, body }: Request) {
    const blob = account.blobs.get(blobId);
    refuseUnless(blob?.from === from, 404, "blob_not_found");
    refuseUnless(headers["content-type"] === "application/octet-stream", 415, "not_a_blob");
    refuseUnless(Number(headers["content-length"]) === blob.size, 400, "wrong_size");
    refuseUnless(sha256Hex(body) === blob.sha256, 400, "wrong_digest");
    blob.bytes = body;
    return { ok: true };
  }
}
