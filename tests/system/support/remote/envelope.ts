// The signed, end-to-end encrypted envelope in which devices talk to each other.
import { type Identity, type PublicDevice, randomHex, verify } from "./crypto";
import type { Head, MembershipLog } from "./membership";

/** Tests look into payloads freely, as they would into any JSON document. */
export interface Payload {
  type: string;
  [member: string]: any;
}

export interface SignedEnvelope {
  env: string;
  sig: string;
}

export interface EnvelopeHeader {
  v: number;
  id: string;
  account: string;
  from: string;
  to: string;
  kind: "needs_you" | "normal";
  nonce: string;
  box: string;
  notice?: string;
  collapseId?: string;
  dismiss?: boolean;
}

export interface Inner {
  v: number;
  id: string;
  from: string;
  to: string;
  counter: number;
  sentAt: string;
  head: Head;
  payload: Payload;
}

/** Members to write in place of the honest ones, before the box is sealed and the header signed. */
export interface Tampering {
  inner?: Partial<Inner>;
  header?: Partial<EnvelopeHeader>;
  /** Rewrites the box's text, for what no object can hold, such as a member given twice. */
  text?: (inner: string) => string;
}

export const headerOf = (envelope: SignedEnvelope): EnvelopeHeader => JSON.parse(envelope.env);

export function sealEnvelope(
  sender: Identity,
  log: MembershipLog,
  peer: PublicDevice,
  counter: number,
  payload: Payload,
  tampering: Tampering = {},
): SignedEnvelope {
  const address = { v: 1, id: randomHex(16), from: sender.device.id, to: peer.id };
  const sentAt = new Date().toISOString();
  const inner: Inner = { ...address, counter, sentAt, head: log.head, payload, ...tampering.inner };
  const env = JSON.stringify({
    ...address,
    account: log.account,
    kind: "normal",
    ...sender.sealBox(peer, (tampering.text ?? String)(JSON.stringify(inner))),
    ...tampering.header,
  } satisfies EnvelopeHeader);
  return { env, sig: sender.sign("envelope", env) };
}

/** Opens an envelope that a member sealed for `receiver`; throws if anything about it is wrong. */
export function openEnvelope(
  receiver: Identity,
  log: MembershipLog,
  envelope: SignedEnvelope,
): Inner {
  const header = headerOf(envelope);
  if (header.account !== log.account || header.to !== receiver.device.id) {
    throw new Error("the envelope is for another device");
  }
  // What a device sent just before it left the account may be opened after it has left.
  const sender = log.members.get(header.from) ?? log.revoked.get(header.from);
  if (!sender) throw new Error("the envelope's sender is unknown");
  if (!verify("envelope", envelope.env, sender.signPub, envelope.sig)) {
    throw new Error("the envelope's signature is wrong");
  }
  const inner: Inner = JSON.parse(receiver.openBox(sender, header.nonce, header.box));
  for (const member of ["v", "id", "from", "to"] as const) {
    if (inner[member] !== header[member])
      throw new Error(`the box and its header differ in ${member}`);
  }
  if (inner.v !== 1) throw new Error(`unknown envelope version ${inner.v}`);
  if (!log.holds(inner.head)) throw new Error("the sender has seen another device list");
  return inner;
}
