// The cryptography of the test relay and the scripted phone. It stands on Node's OpenSSL and on
// TweetNaCl, never on the libsodium that Pelko uses, so that the two sides check each other.
import * as crypto from "node:crypto";
import { readFileSync } from "node:fs";
import nacl from "tweetnacl";

export type DeviceKind = "machine" | "phone";
export type SignContext = "entry" | "request" | "ws" | "envelope" | "join";

export interface PublicDevice {
  id: string;
  signPub: string;
  boxPub: string;
  kind: DeviceKind;
}

export const encode = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64url");
export const decode = (text: string) => Buffer.from(text, "base64url");
export const randomHex = (bytes: number) => crypto.randomBytes(bytes).toString("hex");
export const sha256Hex = (data: string | Uint8Array) =>
  crypto.createHash("sha256").update(data).digest("hex");

const inContext = (context: SignContext, message: string) =>
  Buffer.from(`pelko-remote/v1/${context}\n${message}`);

const deviceIdFor = (signPub: string) => sha256Hex(decode(signPub)).slice(0, 32);

/** A fresh device identity: a signing key pair and a box key pair. */
export class Identity {
  readonly device: PublicDevice;
  readonly #signing = crypto.generateKeyPairSync("ed25519");
  readonly #box = nacl.box.keyPair();

  constructor(kind: DeviceKind) {
    const signPub = this.#signing.publicKey.export({ format: "jwk" }).x!;
    this.device = { id: deviceIdFor(signPub), signPub, boxPub: encode(this.#box.publicKey), kind };
  }

  sign(context: SignContext, message: string): string {
    return encode(crypto.sign(null, inContext(context, message), this.#signing.privateKey));
  }

  sealBox(peer: PublicDevice, text: string): { nonce: string; box: string } {
    const nonce = crypto.randomBytes(nacl.box.nonceLength);
    const box = nacl.box(Buffer.from(text), nonce, decode(peer.boxPub), this.#box.secretKey);
    return { nonce: encode(nonce), box: encode(box) };
  }

  openBox(peer: PublicDevice, nonce: string, box: string): string {
    const key = this.#box.secretKey;
    const text = nacl.box.open(decode(box), decode(nonce), decode(peer.boxPub), key);
    if (!text) throw new Error("the box does not open");
    return Buffer.from(text).toString();
  }
}

export function verify(context: SignContext, message: string, signPub: string, sig: string) {
  if (encode(decode(sig)) !== sig || decode(signPub).length !== 32) return false;
  const key = crypto.createPublicKey({
    format: "jwk",
    key: { kty: "OKP", crv: "Ed25519", x: signPub },
  });
  return crypto.verify(null, inContext(context, message), key, decode(sig));
}

export const idMatchesKeys = (device: PublicDevice) =>
  decode(device.signPub).length === 32 &&
  decode(device.boxPub).length === 32 &&
  device.id === deviceIdFor(device.signPub);

// The list is data that all devices of an account must share; only its use is written twice.
const wordList = new URL("../../../../remote/crypto/comparison_words.inc", import.meta.url);
const comparisonWords = readFileSync(wordList, "utf8").match(/(?<=")[a-z]+(?=")/g)!;

export function accountWords(bytes: string | Uint8Array): string {
  const digest = Buffer.from(sha256Hex(bytes), "hex");
  return [...digest.subarray(0, 6)].map((byte) => comparisonWords[byte]).join(" ");
}

export const deviceWords = (device: PublicDevice) =>
  accountWords(
    Buffer.concat([decode(device.signPub), decode(device.boxPub), Buffer.from(`\n${device.kind}`)]),
  );

const tagSize = 16;

function openChaCha(key: Buffer, nonce: Buffer, additionalData: Buffer, sealed: Buffer): Buffer {
  const cipher = crypto.createDecipheriv("chacha20-poly1305", key, nonce, {
    authTagLength: tagSize,
  });
  cipher.setAAD(additionalData, { plaintextLength: sealed.length - tagSize });
  cipher.setAuthTag(sealed.subarray(-tagSize));
  return Buffer.concat([cipher.update(sealed.subarray(0, -tagSize)), cipher.final()]);
}

export interface BlobHandoff {
  blobId: string;
  key: string;
  noncePrefix: string;
  chunkSize: number;
  cipherSize: number;
  cipherSha256: string;
}

/** Decrypts a downloaded blob. Throws unless it is exactly what the hand-off describes. */
export function openBlob(handoff: BlobHandoff, blob: Buffer): Buffer {
  if (blob.length !== handoff.cipherSize || sha256Hex(blob) !== handoff.cipherSha256) {
    throw new Error("the blob is not the one that was handed over");
  }
  const sealedSize = handoff.chunkSize + tagSize;
  const count = Math.ceil(blob.length / sealedSize);
  const chunks = Array.from({ length: count }, (_, index) => {
    const position = Buffer.alloc(9);
    position.writeBigUInt64BE(BigInt(index));
    position[8] = index === count - 1 ? 1 : 0;
    return openChaCha(
      decode(handoff.key),
      Buffer.concat([decode(handoff.noncePrefix), position.subarray(1)]),
      Buffer.concat([Buffer.from("pelko-blob-v1"), position]),
      blob.subarray(index * sealedSize, (index + 1) * sealedSize),
    );
  });
  return Buffer.concat(chunks);
}

export interface PushNotice {
  v: number;
  counter: number;
  sentAt: number;
  cardId: string;
  revision?: string;
  machineId: string;
  machineName: string;
  kind: string;
  title: string;
  body: string;
  detail?: string;
  hasSessionAction?: boolean;
}

/** Decrypts the `notice` of an envelope header, as a phone's notification service would. */
export function openNotice(noticeKey: string, sealed: string): PushNotice {
  const bytes = decode(sealed);
  if (bytes[0] !== 1) throw new Error(`unknown notice version ${bytes[0]}`);
  const nonce = bytes.subarray(1, 13);
  const label = Buffer.from("pelko-notice-v1");
  const text = openChaCha(decode(noticeKey), nonce, label, bytes.subarray(13));
  const notice: PushNotice = JSON.parse(text.toString());
  if (nonce.readBigUInt64BE(4) !== BigInt(notice.counter)) {
    throw new Error("the notice's nonce does not carry its counter");
  }
  return notice;
}
