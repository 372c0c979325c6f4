/** Reads one open chat and keeps it current. */
import { useEffect, useMemo, useRef } from "react";
import { createStore, useStore } from "zustand";
import { errorText } from "../backend/errors";
import type { Session, ThreadItem, ThreadPage } from "../backend/records";
import { batched, coalesced } from "../lib/async";
import { useInterval, useOnVisible, useShellEvent, useWindowEvent } from "../lib/hooks";
import { peerPollMs } from "../peers/polling";
import { type History, type Segment, withLatest, withOlder } from "./history";
import { prefetcher } from "./prefetch";
import {
  expandedHistories,
  fetchPage,
  rememberHistory,
  threadCache,
  threadKey,
  type ThreadRef,
} from "./threadCache";

const changeDelayMs = 200;
const slowMs = 250;
const noItems: ThreadItem[] = [];

interface ThreadState {
  history?: History;
  /** Stands in until the history has been read. */
  preview?: ThreadPage;
  fetchedAt?: number;
  /** The last read succeeded. */
  ready: boolean;
  slow: boolean;
  error?: string;
  loadingOlder: boolean;
  olderError?: string;
}

function fromCaches(key: string): ThreadState {
  const held = threadCache.confirmed.get(key);
  const history =
    held && (expandedHistories.get(held.page) ?? withLatest(undefined, held.page, false));
  return {
    history,
    preview: prefetcher.preview(key),
    fetchedAt: held?.fetchedAt,
    ready: false,
    slow: false,
    loadingOlder: false,
  };
}

function threadReader(thread: ThreadRef) {
  const key = threadKey(thread);
  const store = createStore(() => fromCaches(key));
  let isOpen = false;

  const remember = () => {
    const { history } = store.getState();
    if (history) rememberHistory(history);
  };

  const read = coalesced(async () => {
    if (!isOpen || document.hidden || thread.computer?.online === false) return;
    // A read that began before this one was asked for may miss the change that prompted it.
    const joins = threadCache.isReading(key);
    const slowTimer = setTimeout(() => store.setState({ slow: true }), slowMs);
    try {
      const { page, fetchedAt } = await threadCache.read(key, (ifVersion) =>
        fetchPage(thread, null, ifVersion),
      );
      store.setState(({ history, ready }) => ({
        history: withLatest(history, page, thread.computer !== undefined),
        fetchedAt,
        ready: ready || !joins,
        error: undefined,
        slow: false,
      }));
      if (!isOpen) remember();
      if (joins) void read();
    } catch (error) {
      store.setState({ error: errorText(error), ready: false, slow: false });
    } finally {
      clearTimeout(slowTimer);
    }
  });
  const changes = batched(read, changeDelayMs);

  async function readEarlier(segment: Segment | undefined): Promise<void> {
    const { ready, loadingOlder } = store.getState();
    if (!segment?.before || !ready || loadingOlder) return;
    store.setState({ loadingOlder: true, olderError: undefined });
    try {
      const page = await fetchPage(thread, segment.before);
      store.setState(({ history }) => ({
        history: history && withOlder(history, segment, page),
        loadingOlder: false,
      }));
    } catch (error) {
      store.setState({ olderError: errorText(error), loadingOlder: false });
    }
  }

  function open(): () => void {
    const { loading, close } = prefetcher.open(key);
    isOpen = true;
    void loading?.then((preview) => preview && store.setState({ preview }));
    void read();
    return () => {
      isOpen = false;
      changes.cancel();
      close();
      remember();
    };
  }

  const loadOlder = () => void readEarlier(store.getState().history?.segments[0]);
  return { key, store, open, refresh: changes.schedule, readEarlier, loadOlder };
}

/** `live` and `changeKey` only prompt reads: a change in either may mean new items. */
export function useThread(
  { sessionId, computer }: ThreadRef,
  live: Session | undefined,
  changeKey?: string,
) {
  const { key, store, open, refresh, readEarlier, loadOlder } = useMemo(
    () => threadReader({ sessionId, computer }),
    [sessionId, computer],
  );
  const { history, preview, ...state } = useStore(store);
  useEffect(open, [open]);

  const cue = JSON.stringify([live?.since, live?.lastActive, live?.state, changeKey]);
  const lastCue = useRef(cue);
  useEffect(() => {
    if (lastCue.current !== cue) refresh();
    lastCue.current = cue;
  }, [cue, refresh]);
  useShellEvent("thread_changed", (changed) => changed === sessionId && refresh());
  useShellEvent(
    "computer_changed",
    (changed) => computer && (!changed || changed === computer.id) && refresh(),
  );
  useWindowEvent("focus", refresh);
  useOnVisible(refresh);
  useInterval(refresh, computer ? peerPollMs : null);

  const offline = computer?.online === false;
  return {
    ...state,
    key,
    offline,
    ready: state.ready && !offline,
    items: history?.items ?? preview?.items ?? noItems,
    /** Whether the items are all that will come without asking, so a scroll position can be judged. */
    settled: history !== undefined || state.error !== undefined || offline,
    segments: history?.segments ?? [],
    before: history?.segments[0]?.before,
    links: history?.latest.links ?? [],
    refresh,
    loadOlder,
    readEarlier,
  };
}

export type Thread = ReturnType<typeof useThread>;
