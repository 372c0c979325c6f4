import {
  Clock,
  FolderPlus,
  Layers,
  ListFilter,
  type LucideIcon,
  MonitorOff,
  Search,
  Settings,
  SquarePen,
  X,
} from "lucide-react";
import { type ComponentProps, useDeferredValue, useMemo, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { agentKinds, type AppState, type SessionSummary } from "../backend/records";
import { isWork } from "../deck/cards";
import { useApp } from "../frame/appStore";
import { computerRoute } from "../frame/routes";
import { openSwitcher } from "../frame/viewStore";
import { useLaunchKind } from "../launcher/launch";
import { cx } from "../lib/dom";
import { keysText } from "../lib/keys";
import { navigate, routePath, useRoute } from "../lib/router";
import { NewChatButton } from "../peers/ComputerMenu";
import {
  filteredPeers,
  findPeer,
  includesLocal,
  isControllable,
  PeerDecks,
  peerStatusText,
} from "../peers/peerDecks";
import { Button, Buttons, IconButton, Kbd } from "../ui/Button";
import { agentMeta, WordMark } from "../ui/marks";
import { MenuGroup, MenuItem, PopoverMenu } from "../ui/PopoverMenu";
import { NoticeStore } from "./archive";
import { openChatTest } from "./ChatRow";
import { DayList } from "./DayList";
import { ProjectEditor } from "./ProjectEditor";
import { firstPageRows } from "./projectFeed";
import { ProjectList } from "./ProjectList";
import { chatListLimit, liveRows, mergeChatRows } from "./rows";
import styles from "./sidebar.module.css";
import { SidebarToggle, takeKeysFromSidebar, useSidebar } from "./SidebarLayout";
import { useLocalChatList, useProjectSnapshots } from "./useChatLists";
import { type ChatView, isFiltered, storedView, storeView } from "./view";

const statusLabels = { needs_you: "Needs you", working: "Working" };

function NavItem({
  icon: Icon,
  label,
  current,
  children,
  ...rest
}: ComponentProps<"button"> & { icon: LucideIcon; label: string; current?: boolean }) {
  return (
    <button
      type="button"
      className={cx(styles.entry, styles.nav)}
      aria-current={current ? "page" : undefined}
      {...rest}
    >
      <Icon />
      <span className={cx(styles.label, "truncate")}>{label}</span>
      {children}
    </button>
  );
}

export function Sidebar() {
  const { drawer, toggle } = useSidebar();
  const route = useRoute();
  const path = routePath(route);
  const launching = useLaunchKind(route);
  // The next card is painted before the list catches up with the answer.
  const app = useDeferredValue(useApp((state) => state.app));
  const cards = app?.deck.filter(isWork).length ?? 0;
  const peerState = PeerDecks();
  const chosenPeer = findPeer(peerState.filter, peerState);

  const leaving = (go: () => void) => () => {
    if (drawer) toggle?.();
    go();
  };
  const search = leaving(() =>
    chosenPeer ? navigate(computerRoute(chosenPeer.computer, "history")) : openSwitcher(),
  );
  return (
    <>
      <div className={styles.top} data-drag-region>
        <WordMark />
        <SidebarToggle />
      </div>
      <nav className={styles.group} aria-label="Main">
        <NavItem
          icon={Layers}
          label="Cards"
          current={path === "/"}
          onClick={leaving(() => {
            navigate("/");
            takeKeysFromSidebar();
          })}
        >
          {cards > 0 && <span className={styles.badge}>{cards}</span>}
        </NavItem>
        <NewChatButton
          trigger={(props) => (
            <NavItem
              icon={SquarePen}
              label="New chat"
              current={path === "/new" && launching === "chat"}
              {...props}
            />
          )}
        />
        <NavItem
          icon={Search}
          label="Search"
          disabled={!chosenPeer && !includesLocal(peerState.filter)}
          onClick={search}
        >
          <Kbd>{keysText("Control+KeyK")}</Kbd>
        </NavItem>
      </nav>
      {app && <Chats app={app} onSearch={search} />}
      <nav className={cx(styles.group, styles.bottom)} aria-label="More">
        {filteredPeers(peerState)
          .filter((peer) => !isControllable(peer))
          .map((peer) => (
            <NavItem
              key={peer.computer.id}
              icon={MonitorOff}
              label={peer.computer.name}
              onClick={() => navigate(computerRoute(peer.computer))}
            >
              <span className={styles.signs}>{peerStatusText(peer)}</span>
            </NavItem>
          ))}
        <NavItem
          icon={Clock}
          label="Routines"
          current={path === "/new" && launching !== "chat"}
          onClick={() => navigate("/routines")}
        />
        <NavItem icon={Settings} label="Settings" onClick={() => navigate("/settings")} />
      </nav>
    </>
  );
}

function Chats({ app, onSearch }: { app: AppState; onSearch: () => void }) {
  const { open } = useSidebar();
  const route = useRoute();
  const [view, setView] = useState(storedView);
  const moving = NoticeStore((state) => state.moving);
  const peerState = PeerDecks();
  const withLocal = includesLocal(peerState.filter);
  const localLabel = peerState.peers.length > 0 ? peerState.localName : undefined;
  const byProject = view.group === "project";

  const computers = PeerDecks(
    useShallow((state) => [
      ...(withLocal ? [undefined] : []),
      ...filteredPeers(state)
        .filter(isControllable)
        .map(({ computer }) => computer),
    ]),
  );
  const sources = useProjectSnapshots(
    app,
    computers,
    view.agent,
    byProject ? firstPageRows : 0,
    open,
  );
  const fetched = useLocalChatList(app, open && !byProject && withLocal);
  const live = useMemo(() => liveRows(app, localLabel), [app, localLabel]);
  const all = useMemo(
    () => (byProject ? [] : mergeChatRows((withLocal && fetched) || [], live, localLabel)),
    [byProject, withLocal, fetched, live, localLabel],
  );

  const change = (changes: Partial<ChatView>) => {
    storeView({ ...view, ...changes });
    setView({ ...view, ...changes });
  };
  const list = {
    view,
    sources,
    isOpen: openChatTest(route),
    isHidden: (row: SessionSummary) =>
      Boolean(moving?.archived) && !row.origin && row.id === moving?.sessionId,
    loading: byProject ? sources.length < computers.length : withLocal && !fetched,
  };
  const addTo = sources.find(
    ({ computer }) => computer?.id === (withLocal ? undefined : peerState.filter),
  );
  const mayBeCut =
    (withLocal && fetched?.length === chatListLimit) ||
    filteredPeers(peerState).some(({ deck }) => deck?.truncated);
  return (
    <>
      <div className={styles.listHeading}>
        <h2>{byProject ? "Projects" : "Chats"}</h2>
        {byProject && (
          <PopoverMenu
            label="Add project"
            width={430}
            trigger={(props) => (
              <IconButton
                size="small"
                icon={FolderPlus}
                label="Add project"
                disabled={!addTo}
                {...props}
              />
            )}
          >
            {addTo && <ProjectEditor source={addTo} />}
          </PopoverMenu>
        )}
        <PopoverMenu
          label="View options"
          width={236}
          align="right"
          trigger={(props) => (
            <IconButton size="small" icon={ListFilter} label="View options" {...props} />
          )}
        >
          <ViewOptions view={view} onChange={change} />
        </PopoverMenu>
      </div>
      {isFiltered(view) && (
        <Buttons className={styles.filters}>
          {view.agent && (
            <Button
              size="small"
              aria-label={`Clear ${agentMeta(view.agent).name} filter`}
              onClick={() => change({ agent: undefined })}
            >
              {agentMeta(view.agent).name}
              <X />
            </Button>
          )}
          {view.status && (
            <Button
              size="small"
              aria-label="Clear status filter"
              onClick={() => change({ status: undefined })}
            >
              {statusLabels[view.status]}
              <X />
            </Button>
          )}
        </Buttons>
      )}
      <div className={styles.list}>
        {byProject ? (
          <ProjectList live={live} {...list} />
        ) : (
          <DayList rows={all} mayBeCut={mayBeCut} onSearch={onSearch} {...list} />
        )}
      </div>
    </>
  );
}

function ViewOptions({
  view,
  onChange,
}: {
  view: ChatView;
  onChange: (changes: Partial<ChatView>) => void;
}) {
  const group = <Key extends keyof ChatView>(
    heading: string,
    key: Key,
    entries: [label: string, value: ChatView[Key]][],
  ) => (
    <MenuGroup heading={heading}>
      {entries.map(([label, value]) => (
        <MenuItem
          key={label}
          label={label}
          checked={view[key] === value}
          staysOpen
          onSelect={() => onChange({ [key]: value })}
        />
      ))}
    </MenuGroup>
  );
  return (
    <>
      {group("Group by", "group", [
        ["By project", "project"],
        ["One list", "list"],
      ])}
      {view.group === "project" &&
        group("Sort projects by", "sort", [
          ["Last active", "active"],
          ["Name", "name"],
        ])}
      {group("Show", "status", [
        ["All chats", undefined],
        [statusLabels.needs_you, "needs_you"],
        [statusLabels.working, "working"],
      ])}
      {group("Agent", "agent", [
        ["All agents", undefined],
        ...agentKinds.map((agent): [string, ChatView["agent"]] => [agentMeta(agent).name, agent]),
      ])}
    </>
  );
}
