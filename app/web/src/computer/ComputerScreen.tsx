/** Shows and controls one other computer of the account. */
import { MonitorOff } from "lucide-react";
import { ScreenHeader } from "../chats/SidebarLayout";
import { EmptyCard } from "../deck/EmptyDeck";
import { Column, Screen } from "../frame/AppBar";
import { navigate, routeQuery } from "../lib/router";
import { findPeer, type Peer, PeerDecks } from "../peers/peerDecks";
import { useScreenEscape } from "../ui/overlays";
import { ComputerCard } from "./ComputerCard";
import { ComputerChat } from "./ComputerChat";
import { ComputerPage } from "./ComputerPage";
import { useComputerState } from "./computerState";
import { History, Overview } from "./lists";
import { StartChat } from "./StartChat";

export function ComputerScreen({ route }: { route: string }) {
  const query = routeQuery(route);
  const peer = PeerDecks((state) => findPeer(query.get("device") ?? "", state));
  useScreenEscape(() => navigate("/"));
  if (peer?.computer.account === query.get("account"))
    return <View key={peer.computer.id} peer={peer} route={route} />;
  return (
    <Screen bar={<ScreenHeader />}>
      <Column centred>
        <EmptyCard icon={MonitorOff}>
          <p>This computer is unavailable on this account.</p>
        </EmptyCard>
      </Column>
    </Screen>
  );
}

function View({ peer, route }: { peer: Peer; route: string }) {
  const state = useComputerState(peer);
  const query = routeQuery(route);
  const [view, id] = [query.get("view"), query.get("session")];
  if (view === "thread" && id)
    return <ComputerChat key={id} state={state} sessionId={id} cardId={query.get("card")} />;
  if (view === "start")
    return (
      <ComputerPage state={state} title="New chat" centred>
        <StartChat key={route} state={state} route={route} />
      </ComputerPage>
    );
  if (view === "card" && id)
    return (
      <ComputerPage state={state} title="Card" centred>
        <ComputerCard key={id} state={state} cardId={id} />
      </ComputerPage>
    );
  if (view === "history")
    return (
      <ComputerPage state={state} title="All chats">
        <History computer={state.computer} />
      </ComputerPage>
    );
  return (
    <ComputerPage state={state}>
      <Overview state={state} />
    </ComputerPage>
  );
}
