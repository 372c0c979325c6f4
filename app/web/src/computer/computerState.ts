/** Another computer as its own screen sees it. */
import { useEffect, useState } from "react";
import type { DeckReply } from "../backend/records";
import { isControllable, type Peer } from "../peers/peerDecks";
import { refreshPeer } from "../peers/polling";
import type { Tone } from "../ui/marks";

export interface ComputerState extends Pick<Peer, "computer" | "error"> {
  /** The last deck that was read, which stays to be looked at while the computer is offline. */
  deck?: DeckReply;
  controllable: boolean;
}

/** The deck comes from the one poller that the page has for each computer. */
export function useComputerState(peer: Peer): ComputerState {
  const { computer, error } = peer;
  const [deck, setDeck] = useState(peer.deck);
  if (peer.deck && peer.deck !== deck) setDeck(peer.deck);
  useEffect(() => void refreshPeer(computer.id), [computer.id]);
  return {
    computer,
    deck,
    error: computer.online ? error : undefined,
    controllable: isControllable(peer) && !error,
  };
}

export function computerStatus({
  computer,
  deck,
  error,
  controllable,
}: ComputerState): [text: string, tone: Tone] {
  if (computer.needsUpdate || (deck && !deck.desktopControl))
    return ["Read only · Update Pelko on this computer to control it", "needs_you"];
  if (!computer.online) return ["Offline · Read only", "idle"];
  if (error) return ["Unable to refresh · Read only", "danger"];
  return controllable ? ["Connected", "finished"] : ["Checking…", "working"];
}
