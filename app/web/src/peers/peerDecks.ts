/** The account's other computers, their last decks, and whose cards the deck shows. */
import { create } from "zustand";
import type {
  Card,
  DeckReply,
  Origin,
  RemoteDevice,
  RemoteStatus,
  ThreadPage,
} from "../backend/records";
import { isOneOf, sameData } from "../lib/data";
import { readStored, writeStored } from "../lib/storage";
import { dotted } from "../lib/words";

export interface Computer {
  account: string;
  id: string;
  name: string;
  online: boolean;
  needsUpdate: boolean;
}

export interface Peer {
  computer: Computer;
  /** Absent until the first load. */
  deck?: DeckReply;
  error?: string;
  /** Changes whenever loads already under way stop being of use. */
  epoch: number;
  /** Ids of cards whose answer failed, until the next load. */
  awaitingRefresh: string[];
}

export interface PeerState {
  account?: string;
  peers: Peer[];
  /** "all", "local" or a device id. */
  filter: string;
  localName: string;
  updateAvailable: boolean;
  /** Page ids of cards that are skipped on their computer but were brought back here. */
  broughtBack: string[];
  /** The last answer, when it went to another computer. */
  lastAnswer?: { origin: Origin; expired: boolean };
}

export const defaultLocalName = "This computer";
const hostUpdateFeatureLevel = 6;
const deviceIdSuffixLength = 6;

export const PeerDecks = create<PeerState>(() => ({
  peers: [],
  filter: "all",
  localName: defaultLocalName,
  updateAvailable: false,
  broughtBack: [],
}));

let lastEpoch = 0;
export const newEpoch = () => ++lastEpoch;

export const filterKey = (account: string) => `pelko.deck.${account}`;

export const givenName = (device: RemoteDevice | undefined) => device?.alias || device?.name || "";

function computersOf(remote: RemoteStatus, account: string): Computer[] {
  const machines = remote.devices.filter((device) => device.kind === "machine");
  return machines
    .filter((device) => !device.me && device.deviceId !== remote.deviceId)
    .map((device) => {
      const name = givenName(device);
      const ambiguous =
        !name ||
        machines.some(
          (other) => other !== device && givenName(other).toLowerCase() === name.toLowerCase(),
        );
      const needsUpdate = Boolean(device.needsUpdate);
      return {
        account,
        id: device.deviceId,
        name: dotted(name || "Computer", ambiguous && device.deviceId.slice(-deviceIdSuffixLength)),
        online:
          remote.state === "connected" &&
          !remote.error &&
          Boolean(device.connected) &&
          !needsUpdate,
        needsUpdate,
      };
    });
}

/** The update state of another computer that can be updated from here. */
export function hostUpdateOf({ me, featureLevel = 0, hostUpdate }: RemoteDevice) {
  return !me && featureLevel >= hostUpdateFeatureLevel ? hostUpdate : undefined;
}

export function hasUpdateWaiting(device: RemoteDevice): boolean {
  return isOneOf(["ready", "failed"], hostUpdateOf(device)?.state);
}

/** Follows the account's device list; null empties it. */
export function takeRemoteStatus(remote: RemoteStatus | null): void {
  const state = PeerDecks.getState();
  const account =
    remote?.enabled && remote.state !== "off" && remote.state !== "revoked"
      ? remote.accountId
      : undefined;
  if (!remote || !account) return PeerDecks.setState(PeerDecks.getInitialState(), true);

  const peers = computersOf(remote, account).map(
    (computer) =>
      state.peers.find((peer) => sameData(peer.computer, computer)) ?? {
        computer,
        epoch: newEpoch(),
        awaitingRefresh: [],
      },
  );
  const unchanged =
    peers.length === state.peers.length && peers.every((peer, at) => peer === state.peers[at]);
  const forNewAccount = account !== state.account && {
    filter: readStored(filterKey(account)) || "all",
    broughtBack: [],
    lastAnswer: state.lastAnswer && { ...state.lastAnswer, expired: true },
  };
  PeerDecks.setState({
    account,
    peers: unchanged ? state.peers : peers,
    localName: givenName(remote.devices.find((device) => device.me)) || defaultLocalName,
    updateAvailable: remote.devices.some(hasUpdateWaiting),
    ...forNewAccount,
  });
}

export function selectFilter(filter: string, persist = true): void {
  const { account } = PeerDecks.getState();
  if (persist && account) writeStored(filterKey(account), filter);
  PeerDecks.setState({ filter });
}

export function findPeer(
  deviceId: string,
  { peers }: Pick<PeerState, "peers"> = PeerDecks.getState(),
): Peer | undefined {
  return peers.find(({ computer }) => computer.id === deviceId);
}

export function changePeer(deviceId: string, changes: Partial<Peer>): void {
  PeerDecks.setState(({ peers }) => ({
    peers: peers.map((peer) => (peer.computer.id === deviceId ? { ...peer, ...changes } : peer)),
  }));
}

export const includesLocal = (filter: string) => filter === "all" || filter === "local";

/** Whether the deck holds this computer's cards and no other's. */
export const showsLocalOnly = ({ filter, peers }: PeerState) =>
  filter === "local" || (filter === "all" && peers.length === 0);

export function filteredPeers({ filter, peers }: Pick<PeerState, "filter" | "peers">): Peer[] {
  return peers.filter(({ computer }) => filter === "all" || filter === computer.id);
}

export function isControllable(peer: Peer | undefined): peer is Peer & { deck: DeckReply } {
  return Boolean(peer?.computer.online && peer.deck?.desktopControl);
}

/** What every computer puts at the end of a text it cut, in the words it has always used. */
const shortenedMark = "… continues on your Mac";
/** The words with which this computer's own pages end a text that they cut. */
const shortenedHere = "… cut short in this preview";

/**
 * A text of another computer as this one says it: the mark that ends a cut text, alone or after
 * a blank line, as this computer's pages have it. The text as it came stays what is compared and
 * sent back.
 */
export function inOurWords<Text>(text: Text): Text {
  if (typeof text !== "string") return text;
  if (text === shortenedMark) return shortenedHere as Text;
  const cut = `\n\n${shortenedMark}`;
  return (text.endsWith(cut) ? `${text.slice(0, -cut.length)}\n\n${shortenedHere}` : text) as Text;
}

/** A card of another computer, its texts as this one says them. */
export function cardInOurWords(card: Card): Card {
  const { body, detail } = card;
  return {
    ...card,
    ...(body !== undefined && { body: inOurWords(body) }),
    ...(detail && { detail: { ...detail, text: inOurWords(detail.text) } }),
  };
}

/** A page of another computer's chat, its texts as this one says them. */
export function pageInOurWords(page: ThreadPage): ThreadPage {
  // A page that is no page is refused where it is read.
  if (!Array.isArray(page.items)) return page;
  return {
    ...page,
    items: page.items.map((item) => ({
      ...item,
      text: inOurWords(item.text),
      ...(Array.isArray(item.detail) && { detail: item.detail.map(inOurWords) }),
    })),
  };
}

export const isPhoneTest = (card: Card) => card.id.startsWith("pelko-phone-test-");

/** Whether a card of the computer `deviceId` reached us whole and may be answered from here. */
export function isAnswerableHere(
  card: Card,
  deviceId: string,
): card is Card & { revision: string } {
  const shortened =
    card.kind === "permission" &&
    [card.body, card.detail?.text].some((text) => text?.endsWith(shortenedMark));
  return (
    card.machine?.id === deviceId &&
    Boolean(card.revision) &&
    card.kind !== "setup" &&
    !isPhoneTest(card) &&
    !shortened
  );
}

export function peerStatusText({ computer, deck, error }: Peer): string {
  if (computer.needsUpdate || (deck && !deck.desktopControl)) return "Read only · Update Pelko";
  if (!computer.online) return "Offline";
  if (error) return "Reconnect to refresh";
  if (!deck) return "Connecting…";
  return deck.truncated || !deck.deck.every((card) => isAnswerableHere(card, computer.id))
    ? "Some cards on host only"
    : "Connected";
}
