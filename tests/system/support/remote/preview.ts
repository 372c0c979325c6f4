// The phone's side of a page preview: HTTP over the sealed frames of a preview session.
import { createCipheriv, createDecipheriv } from "node:crypto";
import { decode } from "./crypto";
import type { Phone } from "./phone";

const kinds = { open: 1, data: 2, finish: 3, reset: 4, end: 5 } as const;
type Kind = (typeof kinds)[keyof typeof kinds];
const fromPhone = 1;
const toPhone = 2;
const largestData = 32 * 1024;

interface Frame {
  kind: Kind;
  connection: number;
  data: Buffer;
}

/** What the server answered, or why the computer ended the connection. */
export type Fetched =
  | { status: number; headers: Record<string, string>; body: Buffer }
  | { reset: number; text: string };

function nonce(direction: number, seq: number): Buffer {
  const bytes = Buffer.alloc(12);
  bytes[0] = direction;
  bytes.writeUInt32BE(seq, 8);
  return bytes;
}

function parseResponse(bytes: Buffer): Fetched {
  const end = bytes.indexOf("\r\n\r\n");
  if (end < 0) throw new Error(`no HTTP response in ${JSON.stringify(String(bytes))}`);
  const [statusLine, ...lines] = String(bytes.subarray(0, end)).split("\r\n");
  const headers = Object.fromEntries(
    lines.map((line) => {
      const colon = line.indexOf(":");
      return [line.slice(0, colon).toLowerCase(), line.slice(colon + 1).trim()];
    }),
  );
  return { status: Number(statusLine!.split(" ")[1]), headers, body: bytes.subarray(end + 4) };
}

export class PreviewSession {
  #sent = 0;
  #lastReceived = 0;
  #scanned = 0;
  #nextConnection = 1;
  readonly #received: Frame[] = [];
  readonly #key: Buffer;
  readonly #additionalData: Buffer;

  private constructor(
    private readonly phone: Phone,
    private readonly machineId: string,
    readonly id: string,
    key: string,
  ) {
    this.#key = decode(key);
    this.#additionalData = Buffer.from(`pelko-preview-v1${id}`);
  }

  /** Asks the computer for a preview of the link and returns its session, or the refusal. */
  static async start(phone: Phone, asked: object): Promise<PreviewSession | string> {
    const reply = await phone.request({ method: "preview_start", ...asked });
    if (!reply.ok) return reply.error;
    const { session, key } = reply.result;
    return new PreviewSession(phone, phone.machineId, session, key);
  }

  /**
   * Sends one request on a connection of its own, and reads the answer until the server closes
   * the connection. The body goes in frames as large as they may be.
   */
  async fetch(path: string, { method = "GET", body = Buffer.alloc(0), port = 0 } = {}) {
    const connection = this.#nextConnection++;
    this.send(kinds.open, connection);
    const head =
      `${method} ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n` +
      `Content-Length: ${body.length}\r\n\r\n`;
    const request = Buffer.concat([Buffer.from(head), body]);
    for (let at = 0; at < request.length; at += largestData) {
      this.send(kinds.data, connection, request.subarray(at, at + largestData));
    }
    const frames = await this.phone.until(`the end of connection ${connection}`, () => {
      this.#collect();
      const mine = this.#received.filter((frame) => frame.connection === connection);
      const ended = mine.some(({ kind }) => kind === kinds.finish || kind === kinds.reset);
      return ended && mine;
    });
    const [first] = frames;
    if (first!.kind === kinds.reset) {
      return { reset: first!.data.readUInt16BE(0), text: String(first!.data.subarray(2)) };
    }
    if (first!.kind !== kinds.open) throw new Error(`connection ${connection} began with data`);
    const data = frames.filter(({ kind }) => kind === kinds.data).map((frame) => frame.data);
    return parseResponse(Buffer.concat(data));
  }

  /** Seals a frame with the next number and sends it through the relay. */
  send(kind: Kind, connection: number, data: Buffer = Buffer.alloc(0)): void {
    const seq = ++this.#sent;
    const header = Buffer.alloc(5);
    header[0] = kind;
    header.writeUInt32BE(connection, 1);
    const cipher = createCipheriv("chacha20-poly1305", this.#key, nonce(fromPhone, seq), {
      authTagLength: 16,
    });
    cipher.setAAD(this.#additionalData, { plaintextLength: header.length + data.length });
    const sealed = Buffer.concat([cipher.update(Buffer.concat([header, data])), cipher.final()]);
    const box = Buffer.concat([sealed, cipher.getAuthTag()]).toString("base64url");
    this.phone.sendFrame({ t: "preview", to: this.machineId, session: this.id, seq, box });
  }

  /** Opens the frames that have come in for this session, which must come in order. */
  #collect(): void {
    for (; this.#scanned < this.phone.frames.length; this.#scanned++) {
      const frame = this.phone.frames[this.#scanned]!;
      if (frame.t !== "preview" || frame.session !== this.id) continue;
      if (frame.from !== this.machineId) throw new Error(`a preview frame from ${frame.from}`);
      if (frame.seq !== this.#lastReceived + 1) {
        throw new Error(`preview frame ${frame.seq} after ${this.#lastReceived}`);
      }
      this.#lastReceived = frame.seq;
      const box = decode(frame.box);
      const decipher = createDecipheriv("chacha20-poly1305", this.#key, nonce(toPhone, frame.seq), {
        authTagLength: 16,
      });
      decipher.setAAD(this.#additionalData, { plaintextLength: box.length - 16 });
      decipher.setAuthTag(box.subarray(box.length - 16));
      const text = Buffer.concat([
        decipher.update(box.subarray(0, box.length - 16)),
        decipher.final(),
      ]);
      this.#received.push({
        kind: text[0] as Kind,
        connection: text.readUInt32BE(1),
        data: text.subarray(5),
      });
    }
  }
}

export { kinds as previewFrameKinds };
