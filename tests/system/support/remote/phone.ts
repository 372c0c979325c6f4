// The scripted phone: it keeps each computer's deck, answers cards, makes requests and reads notices.
import { randomBytes } from "node:crypto";
import {
  type BlobHandoff,
  type PushNotice,
  encode,
  openBlob,
  openNotice,
  randomHex,
} from "./crypto";
import { type Message, ScriptedDevice } from "./device";
import { type Payload, type Tampering, headerOf } from "./envelope";
import type { TestRelay } from "./relay";

interface Item {
  id: string;
  [member: string]: any;
}

/** One computer's deck, as its snapshots and deltas have built it. */
export interface Deck {
  machine: { id: string; name: string };
  sessions: Item[];
  deck: Item[];
  skipped: Item[];
}

const without = (items: Item[], id: string) => items.filter((item) => item.id !== id);

const withItem = (items: Item[], item: Item) =>
  items.some(({ id }) => id === item.id)
    ? items.map((old) => (old.id === item.id ? item : old))
    : [...items, item];

function applyChange(state: Deck, change: Record<string, any>): Deck {
  const { sessions, deck, skipped } = state;
  switch (change.op) {
    case "card_added":
      return {
        ...state,
        deck: withItem(deck, change.card),
        skipped: without(skipped, change.card.id),
      };
    case "card_removed":
      return {
        ...state,
        deck: without(deck, change.cardId),
        skipped: without(skipped, change.cardId),
      };
    case "session_updated":
      return { ...state, sessions: withItem(sessions, change.session) };
    case "session_removed":
      return { ...state, sessions: without(sessions, change.sessionId) };
    default:
      throw new Error(`unknown deck change ${change.op}`);
  }
}

export class Phone extends ScriptedDevice {
  /** The decks by computer id. */
  readonly decks = new Map<string, Deck>();
  /** The notices that came in envelope headers, decrypted. */
  readonly notices: PushNotice[] = [];
  readonly #noticeKey = encode(randomBytes(32));

  constructor(relay: TestRelay) {
    super(relay, "phone");
  }

  /** The computer that the calls below talk to: the account's first, unless another is chosen. */
  get machineId(): string {
    const machines = [...this.log.members.values()].filter(({ kind }) => kind === "machine");
    return this.chosenMachineId ?? machines[0]!.id;
  }
  chosenMachineId?: string;

  /** Waits until the computer's deck, as this phone holds it, satisfies `condition`. */
  deckWhere(condition: (deck: Deck) => unknown = () => true): Promise<Deck> {
    return this.until("the deck", () => {
      const deck = this.decks.get(this.machineId);
      return deck && condition(deck) ? deck : undefined;
    });
  }

  /** Sends an answer to a card and returns the computer's `ack`. */
  answer(
    answer: { cardId: string; action: string; [member: string]: unknown },
    { revision, actionId = randomHex(16) }: { revision?: string; actionId?: string } = {},
    tampering?: Tampering,
  ): Promise<Payload> {
    return this.#acknowledged({ type: "answer", answer, revision, actionId }, tampering);
  }

  undo(cardId: string): Promise<Payload> {
    return this.#acknowledged({ type: "undo", cardId });
  }

  /** Sends a request and returns the computer's `reply`, successful or not. */
  async request(body: { method: string; [member: string]: unknown }, actionId?: string) {
    const id = await this.ask(body, actionId);
    return (await this.next("reply", (reply) => reply.of === id)).payload;
  }

  /** Sends a request without waiting for its reply, and returns the request's id. */
  async ask(body: { method: string; [member: string]: unknown }, actionId?: string) {
    const { machineId } = this;
    const id = randomHex(16);
    await this.send(machineId, { type: "request", id, machineId, actionId, body });
    return id;
  }

  async watchThread(sessionId?: string): Promise<void> {
    const { machineId } = this;
    await this.send(machineId, { type: "watch_thread", machineId, sessionId });
  }

  async enableNotices(prefs = { needsYou: true, finished: true, routine: true }): Promise<void> {
    await this.send(this.machineId, { type: "push_settings", noticeKey: this.#noticeKey, prefs });
  }

  /** Downloads and decrypts a file that a computer has handed over. */
  async download(handoff: BlobHandoff): Promise<Buffer> {
    return openBlob(handoff, await this.call("GET", `blobs/${handoff.blobId}`));
  }

  protected override received({ from, header, payload }: Message): void {
    if (header.notice) this.notices.push(openNotice(this.#noticeKey, header.notice));
    const { machine, sessions, deck, skipped, changes } = payload;
    if (payload.type === "deck_snapshot")
      this.decks.set(from, { machine, sessions, deck, skipped });
    if (payload.type === "deck_delta") {
      const known = this.decks.get(from) ?? { machine, sessions: [], deck: [], skipped: [] };
      this.decks.set(from, changes.reduce(applyChange, { ...known, machine }));
    }
  }

  async #acknowledged(action: Payload, tampering?: Tampering): Promise<Payload> {
    const { machineId } = this;
    const { id } = headerOf(await this.send(machineId, { ...action, machineId }, tampering));
    return (await this.next("ack", (ack) => ack.of === id)).payload;
  }
}
