/** Keeps the chat lists in step with the back end, asking again only when they can have changed. */
import { useEffect, useMemo, useState } from "react";
import { bridge } from "../backend/bridge";
import { ignore } from "../backend/errors";
import type { AgentKind, AppState, SessionSummary } from "../backend/records";
import { asksSomething } from "../deck/cards";
import { inTurn, sleep } from "../lib/async";
import { useWindowEvent } from "../lib/hooks";
import type { Computer } from "../peers/peerDecks";
import { beginListRead } from "./archive";
import { ProjectFeed } from "./projectFeed";
import { chatListLimit } from "./rows";
import type { ProjectSource } from "./sections";

const firstRoundDelayMs = 80;
const loadingPollMs = 500;

/** Changes when this computer's list of chats can have. */
function localListKey({ archiveRevision = 0, historyRevision = 0, sessions }: AppState): string {
  return JSON.stringify([
    archiveRevision,
    historyRevision,
    sessions
      .filter(({ origin }) => !origin)
      .map(({ id }) => id)
      .sort(),
  ]);
}

/** Changes when a chat of one computer can have moved within its project. */
function chatsKey({ sessions, deck }: AppState, deviceId: string | undefined): string {
  const states = sessions
    .filter(({ origin }) => origin?.device === deviceId)
    .map(({ id, state, pinned, project }) => `${id} ${state} ${pinned} ${project}`);
  const asking = deck
    .filter((card) => card.origin?.device === deviceId && asksSomething(card))
    .map((card) => card.sessionId);
  return JSON.stringify([states.sort(), asking.sort()]);
}

const oneRoundAtATime = inTurn();

async function pollChatList(
  signal: AbortSignal,
  publish: (rows: SessionSummary[]) => void,
): Promise<void> {
  const round = async (first: boolean) => {
    if (signal.aborted) return false;
    const loading = await bridge.sessionsLoading();
    if (first || !loading) {
      const shown = beginListRead();
      const rows = await bridge.searchSessions("", chatListLimit);
      if (signal.aborted) return false;
      publish(rows);
      shown();
    }
    return loading;
  };
  await sleep(firstRoundDelayMs);
  for (let first = true; await oneRoundAtATime(() => round(first)); first = false)
    await sleep(loadingPollMs);
}

/** This computer's chats, live and past; absent until first read. */
export function useLocalChatList(app: AppState, enabled: boolean): SessionSummary[] | undefined {
  const [rows, setRows] = useState<SessionSummary[]>();
  const key = localListKey(app);
  useEffect(() => {
    if (!enabled) return;
    const polling = new AbortController();
    pollChatList(polling.signal, setRows).catch(ignore);
    return () => polling.abort();
  }, [key, enabled]);
  return rows;
}

/**
 * The projects of `computers` (undefined stands for this one) with `limit` chats each, as far as
 * they have been read. `computers` must keep its identity while it is unchanged.
 */
export function useProjectSnapshots(
  app: AppState,
  computers: (Computer | undefined)[],
  agent: AgentKind | undefined,
  limit: number,
  enabled = true,
): ProjectSource[] {
  // Snapshots read for another agent or page size are of no use, even while new ones are read.
  const asked = JSON.stringify([agent, limit]);
  const [loaded, setLoaded] = useState({ asked, sources: new Map<unknown, ProjectSource>() });
  const watch = useMemo(() => {
    const take = (source: ProjectSource) => {
      if (!self.live) return;
      setLoaded((held) => ({
        asked,
        sources: new Map(held.asked === asked ? held.sources : []).set(source.computer?.id, source),
      }));
    };
    const feeds = computers.map((computer) => ({
      deviceId: computer?.id,
      readFor: "",
      feed: new ProjectFeed(computer, { agent, limit }, take),
    }));
    const self = { live: true, feeds };
    return self;
  }, [computers, agent, limit, asked]);

  useEffect(() => {
    watch.live = true;
    return () => void (watch.live = false);
  }, [watch]);
  useEffect(() => {
    for (const entry of enabled ? watch.feeds : []) {
      const signature = `${entry.deviceId ?? localListKey(app)} ${limit > 0 && chatsKey(app, entry.deviceId)}`;
      if (signature !== entry.readFor) void entry.feed.refresh();
      entry.readFor = signature;
    }
  }, [watch, app, limit, enabled]);
  useWindowEvent("projects-changed", () => watch.feeds.forEach(({ feed }) => void feed.refresh()));

  return useMemo(
    () =>
      loaded.asked === asked
        ? computers.flatMap((computer) => loaded.sources.get(computer?.id) ?? [])
        : [],
    [computers, loaded, asked],
  );
}
