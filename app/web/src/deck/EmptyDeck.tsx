import { Check, Hourglass, type LucideIcon, MonitorOff, Plug, Undo2 } from "lucide-react";
import type { ReactNode } from "react";
import { bridge } from "../backend/bridge";
import type { AppState, DetectedAgent } from "../backend/records";
import { can } from "../backend/shell";
import { outsideWaitLine } from "../chats/outsideWaits";
import { shownSessions } from "../chats/rows";
import { useApp } from "../frame/appStore";
import { computerRoute } from "../frame/routes";
import { useLoaded, useShellEvent } from "../lib/hooks";
import { navigate } from "../lib/router";
import { counted, countWord, dotted, listJoin, plural } from "../lib/words";
import {
  filteredPeers,
  includesLocal,
  isControllable,
  type Peer,
  PeerDecks,
  peerStatusText,
  selectFilter,
  showsLocalOnly,
} from "../peers/peerDecks";
import { Button, Buttons } from "../ui/Button";
import { Hint } from "../ui/notes";
import { returnSkipped, undoHolds } from "./answering";
import styles from "./deck.module.css";

export function EmptyCard({
  icon: Icon,
  title,
  children,
}: {
  icon: LucideIcon;
  title?: string;
  children: ReactNode;
}) {
  return (
    <section className={styles.empty}>
      <span className={styles.emptySign}>
        <Icon />
      </span>
      {title && <h1>{title}</h1>}
      {children}
    </section>
  );
}

function Unreachable({ peer }: { peer: Peer | undefined }) {
  return (
    <EmptyCard icon={MonitorOff} title={peer?.computer.name ?? "Computer unavailable"}>
      <p>{peer ? peerStatusText(peer) : "This computer is no longer paired."}</p>
      <Buttons align="center">
        {peer?.deck && (
          <Button onClick={() => navigate(computerRoute(peer.computer))}>View computer</Button>
        )}
        <Button onClick={() => selectFilter("all")}>Show all computers</Button>
      </Buttons>
    </EmptyCard>
  );
}

function NothingConnected({ agents }: { agents: DetectedAgent[] }) {
  const connectable = agents
    .filter(({ found, canConnect }) => found && canConnect)
    .map(({ name }) => name);
  const antigravity = agents.find(({ agent, found }) => agent === "antigravity" && found);
  const canConnect = connectable.length > 0;
  return (
    <EmptyCard icon={Plug} title="Nothing is connected yet.">
      <p>
        {canConnect
          ? `Connect ${listJoin(connectable)} and its approvals, questions and finished work land here as cards.`
          : (antigravity?.hint ??
            "Install Claude Code, Codex or Antigravity. You can set up Antigravity CLI in Settings.")}
      </p>
      {(canConnect || antigravity || can("antigravityCli")) && (
        <Button variant="primary" onClick={() => navigate("/settings")}>
          {canConnect ? "Connect an agent" : "Open Settings"}
        </Button>
      )}
    </EmptyCard>
  );
}

/**
 * The detected agents when none is connected; asked only while nothing else explains the quiet, and
 * again when a connection changes, wherever it was made.
 */
export function useUnconnectedAgents(app: AppState, enabled = true): DetectedAgent[] | undefined {
  const quiet =
    PeerDecks(showsLocalOnly) && enabled && app.skipped.length === 0 && app.sessions.length === 0;
  const { data, reload } = useLoaded(quiet ? bridge.detectAgents : null);
  useShellEvent("machine_info_changed", () => void reload());
  return quiet && !data?.some((agent) => agent.connected) ? data : undefined;
}

export function EmptyDeck({ app }: { app: AppState }) {
  const state = PeerDecks();
  const unconnected = useUnconnectedAgents(app);
  // Z is offered only while it works: paused keys hold it back with the rest.
  const zUndoes = useApp((store) => undoHolds(store) && !store.keysPaused);
  const peers = filteredPeers(state);
  const skipped = app.skipped.length;
  if (!includesLocal(state.filter) && !isControllable(peers[0]) && skipped === 0)
    return <Unreachable peer={peers[0]} />;
  if (unconnected) return <NothingConnected agents={unconnected} />;

  const away = state.filter === "all" ? peers.filter((peer) => !isControllable(peer)) : [];
  // Counted as the sidebar shows them: a chat whose set-aside card asks the user needs them.
  const working = shownSessions(app).filter(
    (session) => session.state === "working" && !session.origin,
  ).length;
  // A chat that asks in its own window alone leaves the deck empty, and the user is not clear.
  const waits = outsideWaitLine(app.sessions);
  return (
    <>
      <EmptyCard
        icon={waits ? Hourglass : Check}
        title={away.length > 0 ? "No other cards." : waits ? undefined : "All clear."}
      >
        {waits && <p role="status">{waits}</p>}
        <p>
          {countWord(working)} {plural(working, "agent is", "agents are")} working. A card lands
          here when one needs you or finishes.
        </p>
        {away.map((peer) => (
          <Hint key={peer.computer.id}>{dotted(peer.computer.name, peerStatusText(peer))}</Hint>
        ))}
        {skipped > 0 && (
          <Button icon={Undo2} onClick={returnSkipped}>
            Bring back {counted(skipped, "card")}
          </Button>
        )}
      </EmptyCard>
      <Hint className={styles.footnote}>
        {app.answeredToday} answered today.{zUndoes && " Undo the last one with Z."}
      </Hint>
    </>
  );
}
