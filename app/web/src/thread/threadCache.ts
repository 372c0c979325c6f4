/** Recent chats in memory, so that they open at once and only versions travel on a refresh. */
import { bridge } from "../backend/bridge";
import type { Session, SessionSummary, ThreadPage } from "../backend/records";
import { chatKey } from "../chats/rows";
import { computerRpc } from "../peers/commands";
import { type Computer, findPeer, pageInOurWords } from "../peers/peerDecks";
import { applyThreadSync, type History } from "./history";
import { estimatedBytes, LruCache } from "./LruCache";

const kibibyte = 1024;
const cachedThreads = 8;
const rememberedOlderBytes = 512 * kibibyte;
export const pageItems = { local: 80, remote: 40 };

/** A chat by its id on its own computer; without `computer`, one of this computer's. */
export interface ThreadRef {
  sessionId: string;
  computer?: Computer;
}

export function threadKey({ sessionId, computer }: ThreadRef): string {
  return chatKey({
    id: sessionId,
    origin: computer && { account: computer.account, device: computer.id, sourceId: sessionId },
  });
}

export const deviceOfKey = (key: string) => (JSON.parse(key) as string[])[1]!;

/** Where a chat of the page can be read, or nothing while its computer is out of reach. */
export function reachableThread({
  id,
  origin,
}: Pick<Session, "id" | "origin">): ThreadRef | undefined {
  if (!origin) return { sessionId: id };
  const computer = findPeer(origin.device)?.computer;
  return computer?.online
    ? { sessionId: origin.sessionId ?? origin.sourceId, computer }
    : undefined;
}

export async function fetchPage(
  { sessionId, computer }: ThreadRef,
  before: string | null,
  ifVersion?: string,
): Promise<ThreadPage> {
  if (!computer) return bridge.getThread(sessionId, before, pageItems.local, ifVersion);
  const { page } = await computerRpc(computer, {
    method: "thread_page",
    sessionId,
    before,
    limit: pageItems.remote,
    ifVersion,
  });
  return pageInOurWords(page);
}

export async function fetchPreview({ sessionId, computer }: ThreadRef): Promise<ThreadPage> {
  if (!computer) return bridge.previewThread(sessionId);
  const { page } = await computerRpc(computer, { method: "thread_preview", sessionId });
  return pageInOurWords(page);
}

export interface Confirmed {
  page: ThreadPage;
  fetchedAt: number;
  bytes: number;
}

/** The newest page of each recently opened chat. */
export class ThreadCache {
  readonly confirmed = new LruCache<Confirmed>(cachedThreads, 4096 * kibibyte);
  private readonly reads = new Map<string, Promise<Confirmed>>();

  isReading(key: string): boolean {
    return this.reads.has(key);
  }

  /** Brings the page up to date. A read already under way is shared. */
  read(key: string, fetch: (ifVersion: string) => Promise<ThreadPage>): Promise<Confirmed> {
    const running = this.reads.get(key);
    if (running) return running;
    const isOurs = () => this.reads.get(key) === read;
    const read: Promise<Confirmed> = this.update(this.confirmed.get(key), fetch)
      .then((confirmed) => {
        if (!isOurs()) throw new Error("This chat is no longer available.");
        this.confirmed.set(key, confirmed, confirmed.bytes);
        return confirmed;
      })
      .finally(() => isOurs() && this.reads.delete(key));
    this.reads.set(key, read);
    return read;
  }

  forget(key: string): void {
    this.confirmed.delete(key);
    this.reads.delete(key);
  }

  private async update(
    held: Confirmed | undefined,
    fetch: (ifVersion: string) => Promise<ThreadPage>,
  ): Promise<Confirmed> {
    const version = held?.page.sync?.version ?? "";
    const page =
      applyThreadSync(held?.page, await fetch(version)) ??
      (version ? applyThreadSync(undefined, await fetch("")) : undefined);
    if (!page) throw new Error("Could not update this chat. Try again.");
    return {
      page,
      fetchedAt: Date.now(),
      bytes: page === held?.page ? held.bytes : estimatedBytes(page),
    };
  }
}

export const threadCache = new ThreadCache();

/** Rows with which a chat's header is drawn before anything has been asked. */
export const headerCache = new LruCache<SessionSummary>(cachedThreads, 256 * kibibyte);

export function seedHeader(row: SessionSummary): void {
  headerCache.set(chatKey(row), row, estimatedBytes(row));
}

/** The older pages that the user loaded, for as long as the cache holds the page they lead to. */
export const expandedHistories = new WeakMap<ThreadPage, History>();

export function rememberHistory(history: History): void {
  const older = history.items.slice(0, history.items.length - history.latest.items.length);
  if (estimatedBytes(older) <= rememberedOlderBytes) expandedHistories.set(history.latest, history);
}
