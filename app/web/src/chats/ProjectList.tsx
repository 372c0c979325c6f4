import { Ellipsis, Folder, MessagesSquare, Plus } from "lucide-react";
import { useEffect, useEffectEvent, useMemo, useState } from "react";
import type { AgentKind, SessionSummary } from "../backend/records";
import { computerRoute } from "../frame/routes";
import { cx } from "../lib/dom";
import { useAction, useClockNow } from "../lib/hooks";
import { shortenHome } from "../lib/paths";
import { navigate, withQuery } from "../lib/router";
import { type Computer, PeerDecks } from "../peers/peerDecks";
import { IconButton } from "../ui/Button";
import { DisclosureArrow } from "../ui/Disclosure";
import { ErrorLine, Hint } from "../ui/notes";
import { MenuGroup, MenuItem, PopoverMenu } from "../ui/PopoverMenu";
import { ChatRow, projectTarget } from "./ChatRow";
import type { ListProps } from "./DayList";
import { ProjectOptions } from "./ProjectEditor";
import { firstPageRows, pageRows } from "./projectFeed";
import { RowList } from "./RowList";
import { chatKey, shortAge } from "./rows";
import { type ProjectSection, projectSections, visibleRows, workspacesOf } from "./sections";
import styles from "./sidebar.module.css";
import { emptyText, isFiltered } from "./view";

const openSections = 2;

/** The chats by project. */
export function ProjectList({ live, ...list }: ListProps & { live: SessionSummary[] }) {
  const { sources, view, loading } = list;
  const now = useClockNow();
  const sections = useMemo(() => projectSections(sources, live, view), [sources, live, view]);
  if (sections.length === 0)
    return !loading && <Hint className={styles.empty}>{emptyText(view)}</Hint>;
  return sections.map((section, at) => (
    <Section key={section.key} section={section} leads={at < openSections} now={now} {...list} />
  ));
}

function moreLabel(remaining: number): string {
  if (remaining <= 0) return "Show less";
  return remaining > pageRows ? `Show ${pageRows} more of ${remaining}` : `Show ${remaining} more`;
}

function Section({
  section,
  leads,
  now,
  view,
  sources,
  isOpen,
  isHidden,
}: ListProps & { section: ProjectSection; leads: boolean; now: number }) {
  const { key, name, qualifier, total, waiting, parts } = section;
  const [count, setCount] = useState(firstPageRows);
  const [chosen, setChosen] = useState<boolean>();
  const paging = useAction();

  const present = section.rows.filter((row) => !isHidden(row));
  const rows = visibleRows(present, count, isOpen);
  const remaining = total - (section.rows.length - present.length) - rows.length;
  const matters =
    leads ||
    !key ||
    waiting > 0 ||
    isFiltered(view) ||
    rows.some((row) => row.pinned || row.state === "working" || isOpen(row));
  const expanded = chosen ?? matters;

  const pageTo = (wanted: number) =>
    Promise.all(parts.map(({ source, group }) => source?.show(group, wanted)));
  const forgetPaging = useEffectEvent(() => void pageTo(firstPageRows));
  useEffect(() => () => forgetPaging(), []);
  const toggleMore = () => {
    const wanted = remaining > 0 ? rows.length + Math.min(pageRows, remaining) : firstPageRows;
    setCount(wanted);
    if (!view.status) void paging.run(() => pageTo(wanted));
  };

  const editable = parts.find(({ group }) => group.editable);
  const Icon = key ? Folder : MessagesSquare;
  return (
    // Once the user has worked in a section, it stays open even if it drops down the list.
    <section
      className={cx(styles.section, expanded && styles.unfolded)}
      onClickCapture={() => setChosen(expanded)}
    >
      <div className={styles.line}>
        <button
          type="button"
          className={cx(styles.entry, styles.project)}
          aria-expanded={expanded}
          onClick={() => setChosen(!expanded)}
        >
          <Icon />
          <span className="truncate">{name}</span>
          {qualifier && <small className="truncate">{qualifier}</small>}
          <DisclosureArrow />
          {!expanded && (
            <span className={cx(styles.signs, waiting > 0 && styles.waiting)}>
              {waiting > 0 ? `${waiting} waiting` : total}
            </span>
          )}
        </button>
        <div className={styles.tools}>
          {editable?.source && (
            <PopoverMenu
              label={`Project options for ${name}`}
              width={300}
              trigger={(props) => (
                <IconButton size="small" icon={Ellipsis} label="Project options" {...props} />
              )}
            >
              <ProjectOptions source={editable.source} group={editable.group} />
            </PopoverMenu>
          )}
          {expanded && <NewChatIn section={section} agent={view.agent} />}
        </div>
      </div>
      {expanded && (
        <>
          <RowList
            rows={rows}
            draw={(row) => (
              <ChatRow
                key={chatKey(row)}
                row={row}
                current={isOpen(row)}
                detail={row.state === "idle" ? shortAge(row.lastActive, now) : undefined}
                target={projectTarget(row, sources)}
              />
            )}
          />
          {(count > firstPageRows || remaining > 0) && (
            <button
              type="button"
              className={styles.more}
              aria-disabled={paging.busy}
              onClick={() => paging.busy || toggleMore()}
            >
              {paging.busy ? "Loading…" : moreLabel(remaining)}
            </button>
          )}
          <ErrorLine className={styles.problem}>{paging.error}</ErrorLine>
        </>
      )}
    </section>
  );
}

function NewChatIn({ section, agent }: { section: ProjectSection; agent?: AgentKind }) {
  const localName = PeerDecks((state) => state.localName);
  const [first, ...others] = workspacesOf(section);
  const label = `New chat in ${section.name}`;
  const start = ({ computer, folder }: { computer?: Computer; folder: string }) =>
    navigate(withQuery(computer ? computerRoute(computer, "start") : "/new", { folder, agent }));
  if (!first) return null;
  if (others.length === 0)
    return <IconButton size="small" icon={Plus} label={label} onClick={() => start(first)} />;
  return (
    <PopoverMenu
      label={label}
      width={270}
      align="right"
      trigger={(props) => <IconButton size="small" icon={Plus} label={label} {...props} />}
    >
      <MenuGroup heading="Choose a workspace">
        {[first, ...others].map((workspace, at) => (
          <MenuItem
            key={at}
            label={workspace.computer?.name ?? localName}
            note={shortenHome(workspace.folder) || "No folder"}
            onSelect={() => start(workspace)}
          />
        ))}
      </MenuGroup>
    </PopoverMenu>
  );
}
