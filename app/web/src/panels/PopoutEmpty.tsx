import { Check, Clock, Hourglass, MonitorOff, Plug, Undo2 } from "lucide-react";
import type { AppState } from "../backend/records";
import { outsideWaitLine } from "../chats/outsideWaits";
import { shownSessions } from "../chats/rows";
import { returnSkipped } from "../deck/answering";
import { EmptyCard, useUnconnectedAgents } from "../deck/EmptyDeck";
import { counted, dotted } from "../lib/words";
import {
  filteredPeers,
  includesLocal,
  isControllable,
  PeerDecks,
  type PeerState,
  peerStatusText,
} from "../peers/peerDecks";
import { Button } from "../ui/Button";
import { StateDot } from "../ui/marks";
import styles from "./Popout.module.css";
import { openInMain, PopoutStore } from "./popoutPhase";
import { countIn } from "./shelf";

/** One line for each computer whose cards the deck should show and cannot. */
function missingComputers(state: PeerState): string[] {
  const peers = filteredPeers(state);
  if (!includesLocal(state.filter) && peers.length === 0) return ["Computer no longer paired."];
  return peers
    .filter((peer) => !isControllable(peer))
    .map((peer) => dotted(peer.computer.name, peerStatusText(peer)));
}

/** The pop-out without a card. */
export function PopoutEmpty({ app }: { app: AppState }) {
  const open = PopoutStore(({ phase }) => phase === "open");
  const unconnected = useUnconnectedAgents(app, open);
  const missing = missingComputers(PeerDecks());
  const skipped = app.skipped.length;
  const working = countIn("working", shownSessions(app));
  const waits = outsideWaitLine(app.sessions);

  if (skipped === 0 && missing.length > 0)
    return (
      <EmptyCard icon={MonitorOff}>
        {missing.map((line) => (
          <p key={line} role="status">
            {line}
          </p>
        ))}
      </EmptyCard>
    );
  if (unconnected)
    return (
      <EmptyCard icon={Plug} title="No agents connected.">
        <p>Connect an agent to see its questions and finished work here.</p>
        <Button variant="primary" onClick={() => openInMain("/settings")}>
          Connect an agent
        </Button>
      </EmptyCard>
    );
  return (
    <>
      {skipped > 0 ? (
        <EmptyCard icon={Clock} title={`${counted(skipped, "card")} set aside.`}>
          {waits && <p role="status">{waits}</p>}
          <Button icon={Undo2} className={styles.bringBack} onClick={returnSkipped}>
            Bring back {counted(skipped, "card")}
          </Button>
        </EmptyCard>
      ) : waits ? (
        <EmptyCard icon={Hourglass}>
          <p role="status">{waits}</p>
        </EmptyCard>
      ) : (
        <EmptyCard icon={Check} title="All clear.">
          <p>You’ll see a card when an agent finishes or needs your input.</p>
        </EmptyCard>
      )}
      <p role="status" className={styles.working}>
        <StateDot state={working > 0 ? "working" : "idle"} />
        {working > 0 ? `${counted(working, "agent")} working` : "No agents working"}
      </p>
    </>
  );
}
