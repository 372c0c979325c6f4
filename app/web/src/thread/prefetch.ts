/** Reads short previews of the chats likely to be opened next, one at a time, within a budget. */
import { useEffect } from "react";
import { ignore } from "../backend/errors";
import type { AppState, Session, SessionSummary, ThreadPage } from "../backend/records";
import { newestFirst, rowOfSession } from "../chats/rows";
import { isRequest } from "../deck/cards";
import { AppStore } from "../frame/appStore";
import { batched, coalesced } from "../lib/async";
import { uniqueBy } from "../lib/data";
import { findPeer, PeerDecks } from "../peers/peerDecks";
import {
  deviceOfKey,
  fetchPreview,
  headerCache,
  reachableThread,
  threadCache,
  threadKey,
  type ThreadRef,
} from "./threadCache";

const budgetBytes = 512 * 1024;
const largestPreviewBytes = 24 * 1024;
const retryMs = 1500;
const hoverMs = 150;
const recomputeMs = 50;
const topCards = 2;
/** With more live chats than this, those in view go first. */
const manySessions = 20;

/** Lower goes first. A finished chat's preview is kept when it has one, but never fetched. */
const priority = { intent: -1, topCard: 0, needsYou: 1, working: 2, finished: 3 };

export interface Target {
  key: string;
  thread: ThreadRef;
  revision: string;
  priority: number;
}

interface Entry {
  revision: string;
  page?: ThreadPage;
  bytes: number;
  retry?: "due" | "used";
  pending?: Promise<ThreadPage | undefined>;
}

function targetOf(chat: Pick<Session, "id" | "origin">, revision: string, rank: number): Target[] {
  const thread = reachableThread(chat);
  return thread ? [{ key: threadKey(thread), thread, revision, priority: rank }] : [];
}

export function prefetchTargets({ deck, sessions }: AppState): Target[] {
  const helperRuns = new Set(sessions.filter(({ startedBy }) => startedBy).map(({ id }) => id));
  const ofCards = deck.flatMap((card, at) => {
    const { sessionId, origin } = card;
    const pressing = isRequest(card) || card.primary.needsNote || card.level === "needs_you";
    if (!sessionId || card.startedBy || helperRuns.has(sessionId) || (at >= topCards && !pressing))
      return [];
    return targetOf(
      { id: sessionId, origin },
      JSON.stringify([card.id, card.createdAt, card.revision]),
      at < topCards ? priority.topCard : priority.needsYou,
    );
  });
  const ranks = {
    needs_you: priority.needsYou,
    working: priority.working,
    finished: priority.finished,
  };
  const rows = sessions
    .filter(({ startedBy }) => !startedBy)
    .map(rowOfSession)
    .sort(newestFirst);
  const ofChats = rows.flatMap((row) =>
    row.state === "idle" ? [] : targetOf(row, row.state, ranks[row.state]),
  );
  return uniqueBy([...ofCards, ...ofChats], ({ key }) => key);
}

export class PreviewPrefetcher {
  private readonly entries = new Map<string, Entry>();
  private readonly opened = new Set<string>();
  private targets: Target[] = [];
  private inView = new Set<string>();
  private raised?: Target;
  private enabled = false;

  constructor(private readonly fetch: (thread: ThreadRef) => Promise<ThreadPage>) {}

  /** Null stops prefetching. */
  aim(targets: Target[] | null, inView = new Set<string>()): void {
    this.enabled = targets !== null;
    if (targets) Object.assign(this, { targets, inView });
    void this.work();
  }

  /** The user is about to open this chat. */
  raise(target: Target): void {
    if (!this.enabled) return;
    this.raised = target;
    void this.work();
  }

  preview(key: string): ThreadPage | undefined {
    return this.entries.get(key)?.page;
  }

  /** Leaves a chat to its own screen until `close`; `loading` is a preview still on its way. */
  open(key: string) {
    this.opened.add(key);
    return { loading: this.entries.get(key)?.pending, close: () => void this.opened.delete(key) };
  }

  forget(unwanted: (key: string) => boolean): void {
    for (const key of this.entries.keys()) if (unwanted(key)) this.entries.delete(key);
    if (this.raised && unwanted(this.raised.key)) this.raised = undefined;
  }

  private queue(): Target[] {
    const has = ({ key }: Target) => Number(this.entries.has(key));
    const shown = ({ key }: Target) => Number(this.inView.has(key));
    const wanted = this.targets.filter(
      (target) => target.priority < priority.finished || has(target),
    );
    wanted.sort((a, b) => a.priority - b.priority || shown(b) - shown(a) || has(b) - has(a));
    return uniqueBy(this.raised ? [this.raised, ...wanted] : wanted, ({ key }) => key).filter(
      ({ key }) => !threadCache.confirmed.peek(key),
    );
  }

  private next(): Target | undefined {
    let room = budgetBytes;
    for (const target of this.enabled ? this.queue() : []) {
      const entry = this.entries.get(target.key);
      const isSettled =
        this.opened.has(target.key) ||
        threadCache.isReading(target.key) ||
        (entry?.revision === target.revision && entry.retry !== "due");
      if (!isSettled) return room >= largestPreviewBytes ? target : undefined;
      room -= entry?.bytes ?? 0;
    }
    return undefined;
  }

  private readonly work = coalesced(async () => {
    for (let target = this.next(); target; target = this.next()) await this.load(target);
  });

  private async load({ key, thread, revision }: Target): Promise<void> {
    const before = this.entries.get(key);
    const pending = this.fetch(thread).catch(ignore);
    const entry: Entry = {
      bytes: 0,
      ...before,
      revision,
      pending,
      retry: before?.revision === revision ? "used" : undefined,
    };
    this.entries.set(key, entry);
    const page = await pending;
    entry.pending = undefined;
    // The chat may have moved on, or been opened and read in full, while the preview was on its way.
    const isWanted = this.queue().some(
      (target) => target.key === key && target.revision === revision,
    );
    if (page?.items.length && isWanted)
      Object.assign(entry, {
        page,
        bytes: new TextEncoder().encode(JSON.stringify([key, revision, page])).length,
      });
    if (!page && !entry.retry) {
      setTimeout(() => {
        entry.retry = "due";
        void this.work();
      }, retryMs);
    }
    this.trim();
  }

  /** Keeps previews from the front of the queue for as long as the budget lasts. */
  private trim(): void {
    const queue = this.queue();
    const wanted = new Set(queue.map(({ key }) => key));
    this.forget((key) => !wanted.has(key));
    let room = budgetBytes;
    for (const { key } of queue) {
      const entry = this.entries.get(key);
      // The entry stays, empty, so that the preview is not fetched over and over; having no page,
      // it takes nothing from the budget.
      if (entry && (room -= entry.bytes) < 0) Object.assign(entry, { page: undefined, bytes: 0 });
    }
  }
}

export const prefetcher = new PreviewPrefetcher(fetchPreview);

export function forgetThread(key: string): void {
  threadCache.forget(key);
  headerCache.delete(key);
  prefetcher.forget((other) => other === key);
}

let hoverTimer: ReturnType<typeof setTimeout> | undefined;
const cancelRaise = () => clearTimeout(hoverTimer);

function raise(row: SessionSummary): void {
  cancelRaise();
  for (const target of targetOf(row, "intent", priority.intent)) prefetcher.raise(target);
}

/** Prefetches a chat unless the user's attention moves on first. Returns the way to say so. */
export function raiseSoon(row: SessionSummary): () => void {
  cancelRaise();
  hoverTimer = setTimeout(() => raise(row), hoverMs);
  return cancelRaise;
}

export function prefetchHandlers(row: SessionSummary) {
  const soon = () => void raiseSoon(row);
  return {
    onPointerEnter: soon,
    onFocus: soon,
    onPointerLeave: cancelRaise,
    onBlur: cancelRaise,
    onPointerDown: () => raise(row),
  };
}

function chatsInView(): Set<string> {
  const rows = [...document.querySelectorAll<HTMLElement>("[data-chat]")].filter((row) => {
    const { top, bottom } = row.getBoundingClientRect();
    return bottom > 0 && top < innerHeight;
  });
  return new Set(rows.map((row) => row.dataset.chat!));
}

function recompute(): void {
  const isOfGoneComputer = (key: string) => deviceOfKey(key) !== "" && !findPeer(deviceOfKey(key));
  [...threadCache.confirmed.keys(), ...headerCache.keys()]
    .filter(isOfGoneComputer)
    .forEach(forgetThread);
  prefetcher.forget(
    (key) => deviceOfKey(key) !== "" && !findPeer(deviceOfKey(key))?.computer.online,
  );

  const { app } = AppStore.getState();
  if (!app?.settings.setupDone || document.hidden) prefetcher.aim(null);
  else
    prefetcher.aim(
      prefetchTargets(app),
      app.sessions.length > manySessions ? chatsInView() : undefined,
    );
}

/** Keeps the prefetcher aimed for as long as the calling component lives. */
export function useBackgroundPrefetch(): void {
  useEffect(() => {
    const { schedule, cancel } = batched(recompute, recomputeMs);
    const stops = [
      AppStore.subscribe(({ app }, before) => app !== before.app && schedule()),
      PeerDecks.subscribe(schedule),
    ];
    addEventListener("visibilitychange", schedule);
    schedule();
    return () => {
      for (const stop of stops) stop();
      removeEventListener("visibilitychange", schedule);
      cancel();
      prefetcher.aim(null);
    };
  }, []);
}
