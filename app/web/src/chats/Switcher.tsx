import { Archive, ArchiveRestore, Clock, Pin, Search } from "lucide-react";
import { Fragment, type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from "react";
import { bridge } from "../backend/bridge";
import { errorText } from "../backend/errors";
import type { SessionSummary } from "../backend/records";
import { useApp, useSnapshotCue } from "../frame/appStore";
import { computerRoute } from "../frame/routes";
import { ToastSlot } from "../frame/ToastSlot";
import { closeSwitcher, openSwitcher, setQuery, ViewStore } from "../frame/viewStore";
import { sleep } from "../lib/async";
import { clamp } from "../lib/data";
import { cycleFocus, hasCommandKey, isTyping } from "../lib/dom";
import { useClockNow, useWindowEvent } from "../lib/hooks";
import { keysText } from "../lib/keys";
import { currentRoute, navigate, routePath, routeQuery } from "../lib/router";
import { dotted } from "../lib/words";
import { findPeer, includesLocal, PeerDecks } from "../peers/peerDecks";
import { raiseSoon } from "../thread/prefetch";
import { Button, Buttons, IconButton, Kbd } from "../ui/Button";
import { AgentMark, agentMeta, IconMark, StateDot } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import { useFocusReturn, useOverlay } from "../ui/overlays";
import { archiveChat, beginListRead, NoticeStore } from "./archive";
import { openChat } from "./ChatRow";
import { chatKey, chatListLimit, chatTitle, isActive, projectLabel } from "./rows";
import styles from "./Switcher.module.css";
import {
  ageText,
  groupLabel,
  offersRoutines,
  remoteMatches,
  searchedPeers,
  showsRemote,
  withRemote,
} from "./switcherRows";

const pageRows = 60;
const typingPauseMs = 40;
const loadingPollMs = 400;

/** Where the screen is about another computer, searching means that computer's history. */
function searchedDevice(): string | undefined {
  const route = currentRoute();
  const { filter } = PeerDecks.getState();
  if (routePath(route) === "/computer") return routeQuery(route).get("device") ?? "";
  return routePath(route) === "/" && !includesLocal(filter) ? filter : undefined;
}

/** The search dialog and the keys that open it. */
export function Switcher() {
  const open = ViewStore(({ switcher }) => switcher.open);
  useWindowEvent("keydown", (event) => {
    const asked = hasCommandKey(event)
      ? event.key.toLowerCase() === "k"
      : event.key === "/" && !open && !isTyping(event.target);
    if (!asked || event.defaultPrevented) return;
    event.preventDefault();
    const device = searchedDevice();
    if (open) return closeSwitcher();
    if (device === undefined) return openSwitcher();
    const peer = findPeer(device);
    if (peer) navigate(computerRoute(peer.computer, "history"));
  });
  return open && <Dialog />;
}

interface Results {
  archive: boolean;
  query: string;
  rows: SessionSummary[];
  loading: boolean;
  error?: string;
}

function useSearch(query: string, archive: boolean, shownCount: number): Results | undefined {
  const [results, setResults] = useState<Results>();
  const cue = useSnapshotCue();
  const pending = NoticeStore((state) => state.pending);
  const archiveLimit = archive ? shownCount + pageRows : 0;

  useEffect(() => {
    let wanted = true;
    const search = async (delayMs: number): Promise<void> => {
      await sleep(delayMs);
      if (!wanted) return;
      const shown = beginListRead();
      const [rows, loading] = await Promise.all(
        archive
          ? [bridge.searchArchived(query, archiveLimit), false]
          : [bridge.searchSessions(query, chatListLimit), bridge.sessionsLoading()],
      );
      if (!wanted) return;
      setResults({ archive, query, rows, loading });
      shown();
      if (loading) return search(loadingPollMs);
    };
    search(query ? typingPauseMs : 0).catch(
      (error) =>
        wanted && setResults({ archive, query, rows: [], loading: false, error: errorText(error) }),
    );
    return () => void (wanted = false);
  }, [query, archive, archiveLimit, cue, pending]);
  return results?.archive === archive ? results : undefined;
}

function Dialog() {
  const query = ViewStore(({ switcher }) => switcher.query);
  const { peers, filter, localName } = PeerDecks();
  const remoteShown = useApp(({ app }) => showsRemote(app));
  const { moving, pending } = NoticeStore();
  const now = useClockNow();
  const field = useRef<HTMLInputElement>(null);
  const [archive, setArchive] = useState(false);
  const [shownCount, setShownCount] = useState(pageRows);
  // Other computers' rows move about as their decks arrive, so they are held by key.
  const [selection, setSelection] = useState<{ at: number; remoteKey?: string }>({ at: 0 });
  useFocusReturn();
  useOverlay(closeSwitcher);

  const searched = searchedPeers({ peers, filter }, remoteShown, archive);
  const found = useSearch(query, archive, shownCount);
  const results = searched.length > 0 && found?.query !== query ? undefined : found;
  const local =
    results?.rows.filter(({ id }) => !(id === moving?.sessionId && moving.archived !== archive)) ??
    [];
  const rows = withRemote(local, remoteMatches(searched, query));
  const entries: (SessionSummary | "routines")[] = [
    ...(!archive && offersRoutines(query) ? ["routines" as const] : []),
    ...rows.slice(0, shownCount),
  ];

  const heldAt = selection.remoteKey
    ? entries.findIndex((entry) => entry !== "routines" && chatKey(entry) === selection.remoteKey)
    : -1;
  const selectedAt = heldAt >= 0 ? heldAt : clamp(selection.at, 0, entries.length - 1);
  const selected = entries[selectedAt];
  const selectedRow = selected === "routines" ? undefined : selected;
  const select = (at: number) => {
    const entry = entries[at];
    if (entry)
      setSelection({
        at,
        remoteKey: entry !== "routines" && entry.origin ? chatKey(entry) : undefined,
      });
  };
  useEffect(
    () => (selectedRow && !archive ? raiseSoon(selectedRow) : undefined),
    [selectedRow && chatKey(selectedRow), archive],
  );

  const restart = (nextQuery: string) => {
    setQuery(nextQuery);
    setSelection({ at: 0 });
    setShownCount(pageRows);
    field.current?.focus();
  };
  const go = (entry: SessionSummary | "routines") => {
    closeSwitcher();
    if (entry === "routines") navigate("/routines");
    else openChat(entry);
  };
  const canMove = (row: SessionSummary) => !row.origin && !isActive(row);
  const move = (row: SessionSummary) => void archiveChat(row.id, !archive, row.archiveCard);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const { key, shiftKey } = event;
    const inField = event.target === field.current && !event.nativeEvent.isComposing;
    if (key === "ArrowDown" || key === "ArrowUp") {
      const at = selectedAt + (key === "ArrowDown" ? 1 : -1);
      select(at);
      document.getElementById(optionId(at))?.scrollIntoView({ block: "nearest" });
    } else if (key === "Tab") cycleFocus(event.currentTarget, key, shiftKey);
    else if (key === "Enter" && inField && selected) go(selected);
    else if (
      inField &&
      hasCommandKey(event) &&
      shiftKey &&
      key.toLowerCase() === "a" &&
      selectedRow &&
      canMove(selectedRow)
    )
      move(selectedRow);
    else return;
    event.preventDefault();
  };

  const labelOf = (entry: (typeof entries)[number] | undefined) =>
    entry && (entry === "routines" ? "Go to" : groupLabel(entry, now));
  const rest = rows.length - shownCount;
  const isLoading = !results || results.loading;
  return (
    <div
      className={styles.layer}
      onClick={(event) => event.target === event.currentTarget && closeSwitcher()}
    >
      <ToastSlot placement="switcher" />
      <div
        className={styles.dialog}
        role="dialog"
        aria-modal
        aria-label="All sessions"
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <div className={styles.search}>
          <Search className="muted" />
          <input
            ref={field}
            autoFocus
            role="combobox"
            aria-label="Find a session"
            aria-expanded
            aria-controls="switcher-list"
            aria-activedescendant={selected && optionId(selectedAt)}
            spellCheck={false}
            autoComplete="off"
            placeholder={
              archive
                ? "Search archived chats"
                : "Find a session: project, folder, what it was about"
            }
            value={query}
            onChange={({ target }) => restart(target.value)}
          />
          <Button
            size="small"
            variant="quiet"
            aria-pressed={archive}
            onClick={() => {
              setArchive(!archive);
              restart("");
            }}
          >
            {archive ? "All chats" : searched.length > 0 ? "Local archive" : "Archive"}
          </Button>
          <Kbd>{keysText("Escape")}</Kbd>
        </div>
        <div className={styles.results}>
          <div id="switcher-list" role="listbox" aria-label="Sessions">
            {entries.map((entry, at) => (
              <Fragment key={entry === "routines" ? entry : chatKey(entry)}>
                {labelOf(entry) !== labelOf(entries[at - 1]) && (
                  <div className={styles.heading}>{labelOf(entry)}</div>
                )}
                <div
                  id={optionId(at)}
                  className={styles.row}
                  role="option"
                  aria-selected={at === selectedAt}
                  onPointerMove={() => at === selectedAt || select(at)}
                  onClick={() => go(entry)}
                >
                  {entry === "routines" ? (
                    <>
                      <IconMark icon={Clock} size={28} />
                      <Lines top="Routines" bottom="Prompts that run on a schedule" />
                    </>
                  ) : (
                    <ChatCells
                      row={entry}
                      now={now}
                      computer={
                        entry.origin ? entry.computerLabel : searched.length > 0 && localName
                      }
                    >
                      {canMove(entry) && at === selectedAt && (
                        <IconButton
                          size="small"
                          icon={archive ? ArchiveRestore : Archive}
                          label={archive ? "Restore chat" : "Archive chat"}
                          disabled={pending}
                          onClick={(event) => {
                            event.stopPropagation();
                            move(entry);
                            field.current?.focus();
                          }}
                        />
                      )}
                    </ChatCells>
                  )}
                </div>
              </Fragment>
            ))}
          </div>
          {rest > 0 && (
            <Button
              variant="quiet"
              className={styles.more}
              onClick={() => setShownCount(shownCount + pageRows)}
            >
              Show {Math.min(rest, pageRows)} more
            </Button>
          )}
          {isLoading && (
            <Hint className={styles.message} role="status">
              <StateDot state="working" />
              {archive ? "Loading archive…" : "Looking through older sessions"}
            </Hint>
          )}
          <ErrorLine className={styles.message}>{results?.error}</ErrorLine>
          {!isLoading && !results.error && entries.length === 0 && (
            <Hint className={styles.message} role="status">
              {query
                ? `No session matches “${query}”.`
                : archive
                  ? "No archived chats."
                  : "No sessions yet."}
            </Hint>
          )}
        </div>
        {searched.length > 0 && (
          <Buttons className={styles.footer}>
            <span className="muted">Search full history on</span>
            {searched.map(({ computer }) => (
              <Button
                key={computer.id}
                size="small"
                onClick={() => {
                  closeSwitcher();
                  navigate(computerRoute(computer, "history"));
                }}
              >
                {computer.name} ›
              </Button>
            ))}
          </Buttons>
        )}
      </div>
    </div>
  );
}

const optionId = (at: number) => `switcher-option-${at}`;

function Lines({
  top,
  bottom,
  className = styles.words,
}: {
  top: string;
  bottom?: string | false;
  className?: string;
}) {
  return (
    <div className={className}>
      <div className="truncate">{top}</div>
      {bottom && <small className="truncate">{bottom}</small>}
    </div>
  );
}

function ChatCells({
  row,
  now,
  computer,
  children,
}: {
  row: SessionSummary;
  now: number;
  computer?: string | false;
  children: ReactNode;
}) {
  return (
    <>
      <AgentMark agent={row.agent} size={28} working={row.state === "working"} />
      <Lines className={styles.project} top={projectLabel(row)} bottom={computer} />
      <Lines
        top={chatTitle(row)}
        bottom={dotted(row.startedBy && `Started by ${agentMeta(row.startedBy).name}`, row.snippet)}
      />
      {children}
      {row.pinned && <Pin className={styles.pin} aria-label="Pinned" />}
      <span className={styles.age}>{ageText(row.lastActive, now)}</span>
      <span className={styles.state} data-state={row.state}>
        {row.state !== "working" && <StateDot state={row.state} />}
      </span>
    </>
  );
}
