// An account's signed, hash-linked list of devices.
import { type Identity, type PublicDevice, idMatchesKeys, sha256Hex, verify } from "./crypto";

export interface SignedEntry {
  body: string;
  sig: string;
}

export interface Head {
  seq: number;
  hash: string;
}

export interface EntryBody {
  v: number;
  seq: number;
  prev: string | null;
  account?: string;
  kind: "genesis" | "add" | "revoke";
  by: string;
  at: string;
  device?: PublicDevice;
  target?: string;
}

export type Change = { kind: "add"; device: PublicDevice } | { kind: "revoke"; target: string };

/** An entry that cannot stand where it was put. `reason` is the relay's word for it. */
export class EntryError extends Error {
  constructor(
    readonly reason: "bad_entry" | "stale_head",
    message: string,
  ) {
    super(message);
  }
}

function demand(condition: unknown, message: string): asserts condition {
  if (!condition) throw new EntryError("bad_entry", message);
}

function signEntry(signer: Identity, content: Omit<EntryBody, "v" | "by" | "at">): SignedEntry {
  const at = new Date().toISOString();
  const body = JSON.stringify({ v: 1, ...content, by: signer.device.id, at } satisfies EntryBody);
  return { body, sig: signer.sign("entry", body) };
}

export const signGenesis = (founder: Identity) =>
  signEntry(founder, { seq: 0, prev: null, kind: "genesis", device: founder.device });

/** A log whose every entry has been verified. */
export class MembershipLog {
  readonly account: string;
  readonly entries: SignedEntry[] = [];
  readonly members = new Map<string, PublicDevice>();
  readonly revoked = new Map<string, PublicDevice>();

  /** Verifies `entries` from the genesis on; throws an EntryError at the first bad one. */
  constructor([genesis, ...later]: readonly SignedEntry[]) {
    demand(genesis, "the log is empty");
    const { v, seq, prev, account, kind, by, device }: EntryBody = JSON.parse(genesis.body);
    demand(v === 1 && seq === 0 && kind === "genesis" && !prev && !account, "not a genesis");
    demand(device?.kind === "machine" && idMatchesKeys(device) && by === device.id, "bad founder");
    demand(verify("entry", genesis.body, device.signPub, genesis.sig), "bad signature");
    this.account = sha256Hex(genesis.body).slice(0, 32);
    this.entries.push(genesis);
    this.members.set(device.id, device);
    for (const entry of later) this.append(entry);
  }

  get head(): Head {
    return { seq: this.entries.length - 1, hash: sha256Hex(this.entries.at(-1)!.body) };
  }

  /** Whether another device's head is an entry of this log. */
  holds({ seq, hash }: Head): boolean {
    const entry = this.entries[seq];
    return entry !== undefined && sha256Hex(entry.body) === hash;
  }

  /** Signs the entry that would follow the head, without appending it. */
  sign(signer: Identity, change: Change): SignedEntry {
    const { seq, hash } = this.head;
    return signEntry(signer, { seq: seq + 1, prev: hash, account: this.account, ...change });
  }

  append(entry: SignedEntry): void {
    const body: EntryBody = JSON.parse(entry.body);
    demand(body.v === 1 && body.account === this.account, "not an entry of this account");
    if (body.seq !== this.head.seq + 1 || body.prev !== this.head.hash) {
      throw new EntryError("stale_head", "the entry does not follow the head");
    }
    const signer = this.members.get(body.by);
    demand(signer, "the signer is not a member");
    demand(verify("entry", entry.body, signer.signPub, entry.sig), "bad signature");
    if (body.kind === "add") this.#add(body);
    else this.#revoke(body, signer);
    this.entries.push(entry);
  }

  #add({ device, target }: EntryBody) {
    demand(device && !target && idMatchesKeys(device), "bad device");
    demand(!this.members.has(device.id) && !this.revoked.has(device.id), "already in the log");
    this.members.set(device.id, device);
  }

  #revoke({ kind, device, target }: EntryBody, signer: PublicDevice) {
    const member = this.members.get(target ?? "");
    demand(kind === "revoke" && member && !device, "bad revocation");
    demand(signer.kind === "machine" || signer === member, "a phone may revoke only itself");
    this.members.delete(member.id);
    this.revoked.set(member.id, member);
  }
}
