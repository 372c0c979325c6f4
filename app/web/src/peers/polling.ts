/** Keeps the other computers and their decks fresh. */
import { useEffect } from "react";
import { bridge } from "../backend/bridge";
import { errorText, ignore } from "../backend/errors";
import type { DeckReply } from "../backend/records";
import { listen } from "../backend/shell";
import { useApp } from "../frame/appStore";
import { batched, coalesced } from "../lib/async";
import { computerRpc } from "./commands";
import {
  changePeer,
  type Computer,
  filterKey,
  findPeer,
  PeerDecks,
  selectFilter,
  takeRemoteStatus,
} from "./peerDecks";
import { remoteCardId } from "./projection";

export const peerPollMs = 20_000;
const changeDebounceMs = 250;

function accept(computer: Computer, deck: DeckReply): void {
  changePeer(computer.id, { deck, error: undefined, awaitingRefresh: [] });
  const { peers, broughtBack } = PeerDecks.getState();
  const skipped = peers.flatMap(
    (peer) => peer.deck?.skipped.map((card) => remoteCardId(peer.computer, card)) ?? [],
  );
  PeerDecks.setState({ broughtBack: broughtBack.filter((id) => skipped.includes(id)) });
}

async function loadDeck(deviceId: string): Promise<void> {
  const peer = findPeer(deviceId);
  if (!peer?.computer.online || globalThis.document?.hidden) return;
  const isCurrent = () => findPeer(deviceId)?.epoch === peer.epoch;
  try {
    const deck = await computerRpc(peer.computer, { method: "deck" });
    if (isCurrent()) accept(peer.computer, deck);
  } catch (error) {
    if (isCurrent()) changePeer(deviceId, { error: errorText(error) });
  }
}

const loaders = new Map<string, () => Promise<void>>();

/** Loads a computer's deck, right after the load under way if there is one. */
export function refreshPeer(deviceId: string): Promise<void> {
  const load = loaders.get(deviceId) ?? coalesced(() => loadDeck(deviceId));
  loaders.set(deviceId, load);
  return load();
}

function watchPeers(): () => void {
  const stopped = new AbortController();
  const { signal } = stopped;
  const refreshWhere = (wanted: (computer: Computer) => boolean) => {
    for (const { computer } of PeerDecks.getState().peers)
      if (wanted(computer)) void refreshPeer(computer.id);
  };
  const refreshAll = () => refreshWhere(() => true);

  const changed = new Set<string>();
  const burst = batched(() => {
    refreshWhere(({ id }) => changed.has(id) || changed.has(""));
    changed.clear();
  }, changeDebounceMs);

  let wantsFirstStatus = true;
  const timer = setInterval(refreshAll, peerPollMs);
  const stops = [
    PeerDecks.subscribe((_, before) =>
      refreshWhere((computer) => findPeer(computer.id, before)?.computer !== computer),
    ),
    bridge.onRemoteChanged((remote) => {
      wantsFirstStatus = false;
      takeRemoteStatus(remote);
    }),
    listen("computer_changed", (deviceId) => {
      changed.add(deviceId ?? "");
      burst.schedule();
    }),
  ];
  bridge.remoteStatus().then((remote) => wantsFirstStatus && takeRemoteStatus(remote), ignore);
  addEventListener("visibilitychange", refreshAll, { signal });
  addEventListener(
    "storage",
    ({ key, newValue }) => {
      const { account } = PeerDecks.getState();
      if (account && key === filterKey(account)) selectFilter(newValue || "all", false);
    },
    { signal },
  );

  return () => {
    wantsFirstStatus = false;
    stopped.abort();
    clearInterval(timer);
    burst.cancel();
    for (const stop of stops) stop();
    takeRemoteStatus(null);
  };
}

/** Watches the other computers for as long as remote access is on and set-up is over. */
export function usePeerWatch(): void {
  const active = useApp(
    ({ app, phoneOnlySetup }) =>
      Boolean(app?.settings.remoteEnabled && app.settings.setupDone) && !phoneOnlySetup,
  );
  useEffect(() => (active ? watchPeers() : undefined), [active]);
}
