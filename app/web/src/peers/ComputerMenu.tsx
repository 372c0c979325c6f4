import { ChevronDown, Layers, Monitor, Settings2 } from "lucide-react";
import type { ReactNode } from "react";
import { computerRoute, devicesRoute } from "../frame/routes";
import { navigate } from "../lib/router";
import { Button } from "../ui/Button";
import { StateDot } from "../ui/marks";
import { MenuGroup, MenuItem, PopoverMenu, type TriggerProps } from "../ui/PopoverMenu";
import {
  defaultLocalName,
  findPeer,
  includesLocal,
  isControllable,
  type Peer,
  PeerDecks,
  peerStatusText,
  selectFilter,
  showsLocalOnly,
} from "./peerDecks";

const menuWidth = 280;

interface EntriesProps {
  heading: string;
  chosen?: string;
  offersAll?: boolean;
  onChoose: (filter: string) => void;
}

function Entries({ heading, chosen, offersAll, onChoose }: EntriesProps) {
  const { peers, localName } = PeerDecks();
  const entry = (filter: string) => ({
    checked: chosen === undefined ? undefined : chosen === filter,
    onSelect: () => onChoose(filter),
  });
  return (
    <>
      <MenuGroup heading={heading}>
        {offersAll && <MenuItem icon={Layers} label="All computers" {...entry("all")} />}
        <MenuItem
          icon={Monitor}
          label={localName}
          note={localName !== defaultLocalName && defaultLocalName}
          {...entry("local")}
        />
        {peers.map((peer) => (
          <MenuItem
            key={peer.computer.id}
            icon={Monitor}
            label={peer.computer.name}
            note={peerStatusText(peer)}
            aside={isControllable(peer) && <StateDot state="finished" size={6} />}
            {...entry(peer.computer.id)}
          />
        ))}
      </MenuGroup>
      <MenuGroup>
        <MenuItem icon={Settings2} label="Manage devices" onSelect={() => navigate(devicesRoute)} />
      </MenuGroup>
    </>
  );
}

/** Chooses whose cards the deck shows. Hidden while there is nothing to choose. */
export function ComputerMenu() {
  const { peers, filter, localName } = PeerDecks();
  if (peers.length === 0 && includesLocal(filter)) return null;
  const name =
    filter === "all"
      ? "all computers"
      : filter === "local"
        ? localName
        : (findPeer(filter)?.computer.name ?? "unavailable computer");
  return (
    <PopoverMenu
      label={`Show cards from ${name}`}
      width={menuWidth}
      align="right"
      trigger={(props) => (
        <Button variant="quiet" icon={Monitor} title={props["aria-label"]} {...props}>
          {filter !== "all" && <StateDot state="idle" size={6} />}
          <ChevronDown />
        </Button>
      )}
    >
      <Entries heading="Show cards from" chosen={filter} offersAll onChoose={selectFilter} />
    </PopoverMenu>
  );
}

const startRoute = (peer: Peer | undefined) =>
  peer ? computerRoute(peer.computer, isControllable(peer) ? "start" : "list") : "/new";

type Trigger = (props: Partial<TriggerProps>) => ReactNode;

/** Asks on which computer a chat should start. */
function StartOnMenu({ label, trigger }: { label: string; trigger: Trigger }) {
  return (
    <PopoverMenu label={label} width={menuWidth} trigger={trigger}>
      <Entries
        heading="Start a chat on"
        onChoose={(filter) => navigate(startRoute(findPeer(filter)))}
      />
    </PopoverMenu>
  );
}

/** Names the computer that the new chat form is for, and changes to another's. */
export function StartOnButton({ name }: { name: string }) {
  return (
    <StartOnMenu
      label={`Start a chat on, ${name}`}
      trigger={(props) => (
        <Button variant="quiet" icon={Monitor} {...props}>
          {name}
          <ChevronDown />
        </Button>
      )}
    />
  );
}

/** Starts a chat on the computer that the deck shows, and asks only when it shows several. */
export function NewChatButton({ trigger }: { trigger: Trigger }) {
  const state = PeerDecks();
  if (state.filter === "all" && !showsLocalOnly(state))
    return <StartOnMenu label="New chat" trigger={trigger} />;
  return trigger({ onClick: () => navigate(startRoute(findPeer(state.filter))) });
}
