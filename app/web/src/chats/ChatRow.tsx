import { Archive, Ellipsis, FolderPlus, GitBranch, Pin, PinOff } from "lucide-react";
import { memo, useState } from "react";
import { bridge } from "../backend/bridge";
import { errorText } from "../backend/errors";
import type { SessionSummary } from "../backend/records";
import { showNotice } from "../frame/appStore";
import { routedSessionId } from "../frame/routes";
import { sameData } from "../lib/data";
import { cx } from "../lib/dom";
import { lastName, shortenHome } from "../lib/paths";
import { navigate, routePath, routeQuery } from "../lib/router";
import { capitalised } from "../lib/words";
import { prefetchHandlers } from "../thread/prefetch";
import { seedHeader } from "../thread/threadCache";
import { IconButton } from "../ui/Button";
import { AgentMark, agentMeta, StateDot, stateMeta } from "../ui/marks";
import { MenuGroup, MenuItem, PopoverMenu } from "../ui/PopoverMenu";
import { archiveChat } from "./archive";
import { ProjectEditor } from "./ProjectEditor";
import { chatFolder, chatKey, chatRoute, chatTitle, isActive } from "./rows";
import type { ProjectSource } from "./sections";
import styles from "./sidebar.module.css";

export function openChat(row: SessionSummary): void {
  seedHeader(row);
  navigate(chatRoute(row));
}

/** Tells of each row whether `route` shows its chat. */
export function openChatTest(route: string): (row: SessionSummary) => boolean {
  const localId = routedSessionId(route);
  const query = routeQuery(route);
  const showsRemote = routePath(route) === "/computer" && query.get("view") === "thread";
  return ({ id, origin }) =>
    origin
      ? showsRemote &&
        query.get("account") === origin.account &&
        query.get("device") === origin.device &&
        query.get("session") === (origin.sessionId ?? origin.sourceId)
      : id === localId;
}

/** The source in which this chat's folder can be made a project, if it can. */
export function projectTarget(
  row: SessionSummary,
  sources: ProjectSource[],
): ProjectSource | undefined {
  const source = sources.find(({ computer }) => computer?.id === row.origin?.device);
  const folder = chatFolder(row);
  return !row.project.trim() && folder && folder !== source?.home && row.projectRoot !== ""
    ? source
    : undefined;
}

interface ChatRowProps {
  row: SessionSummary;
  current: boolean;
  /** The project's name or the chat's age. */
  detail?: string;
  target?: ProjectSource;
}

function Row({ row, current, detail, target }: ChatRowProps) {
  const { state, taskProgress } = row;
  const title = chatTitle(row);
  const [agentName, stateName] = [agentMeta(row.agent).name, capitalised(stateMeta[state].label)];
  const tooltip = [title, stateName, agentName, row.computerLabel, chatFolder(row)]
    .filter(Boolean)
    .join("\n");
  return (
    <li className={styles.line} data-chat={chatKey(row)}>
      <button
        type="button"
        className={styles.entry}
        title={tooltip}
        aria-current={current ? "page" : undefined}
        {...prefetchHandlers(row)}
        onClick={() => openChat(row)}
      >
        <AgentMark agent={row.agent} size={20} />
        <span className={cx(styles.label, "truncate", state === "needs_you" && styles.pressing)}>
          {title}
        </span>
        <span className="sr-only">
          {agentName}, {stateName}
          {row.pinned && ", Pinned"}
          {row.worktree && ", Worktree"}
        </span>
        <span className={styles.signs}>
          {row.pinned && <Pin />}
          {row.worktree && <GitBranch />}
          {detail && <span className="truncate">{detail}</span>}
          {state === "working" && taskProgress && (
            <span>
              {taskProgress.done}/{taskProgress.total}
            </span>
          )}
          {state !== "idle" && (
            <span className={styles.state}>
              <StateDot state={state} id={row.id} />
            </span>
          )}
        </span>
      </button>
      {(!row.origin || target) && (
        <div className={styles.tools}>
          <PopoverMenu
            label={`Chat options for ${title}`}
            width={300}
            trigger={(props) => (
              <IconButton size="small" icon={Ellipsis} label="Chat options" {...props} />
            )}
          >
            <ChatOptions row={row} target={target} />
          </PopoverMenu>
        </div>
      )}
    </li>
  );
}

export const ChatRow = memo(
  Row,
  (a, b) =>
    a.current === b.current &&
    a.detail === b.detail &&
    a.target === b.target &&
    sameData(a.row, b.row),
);

function ChatOptions({ row, target }: Pick<ChatRowProps, "row" | "target">) {
  const [adding, setAdding] = useState(false);
  const folder = chatFolder(row);
  if (adding && target) return <ProjectEditor source={target} initialFolder={folder} />;
  const pin = () =>
    bridge.setPinned(row.id, !row.pinned).catch((error) => showNotice(errorText(error)));
  return (
    <MenuGroup>
      {target && (
        <MenuItem
          icon={FolderPlus}
          label={`Make ${lastName(folder)} a project`}
          note={`Every chat in ${shortenHome(folder)} moves into it`}
          staysOpen
          onSelect={() => setAdding(true)}
        />
      )}
      {!row.origin && (
        <MenuItem
          icon={row.pinned ? PinOff : Pin}
          label={row.pinned ? "Unpin chat" : "Pin chat"}
          onSelect={pin}
        />
      )}
      {!row.origin && !isActive(row) && (
        <MenuItem
          icon={Archive}
          label="Archive chat"
          onSelect={() => archiveChat(row.id, true, row.archiveCard)}
        />
      )}
    </MenuGroup>
  );
}
