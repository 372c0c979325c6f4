import { useMemo, useState } from "react";
import type { SessionSummary } from "../backend/records";
import { groupBy } from "../lib/data";
import { useClockNow } from "../lib/hooks";
import { Hint } from "../ui/notes";
import { ChatRow, projectTarget } from "./ChatRow";
import { groupByProject } from "./grouping";
import { RowList } from "./RowList";
import { dayLabel } from "./rows";
import type { ProjectSource } from "./sections";
import styles from "./sidebar.module.css";
import { type ChatView, emptyText, passesView } from "./view";

const foldedRows = 40;

export interface ListProps {
  view: ChatView;
  sources: ProjectSource[];
  isOpen: (row: SessionSummary) => boolean;
  isHidden: (row: SessionSummary) => boolean;
  /** Nothing has been read yet, so an empty list says nothing. */
  loading: boolean;
}

/** Every chat in one list, by day. */
export function DayList({
  rows,
  mayBeCut,
  view,
  sources,
  isOpen,
  isHidden,
  loading,
  onSearch,
}: ListProps & { rows: SessionSummary[]; mayBeCut: boolean; onSearch: () => void }) {
  const now = useClockNow();
  const [expanded, setExpanded] = useState(false);
  const projectNames = useMemo(
    () =>
      new Map(groupByProject(rows).flatMap((group) => group.rows.map((row) => [row, group.name]))),
    [rows],
  );
  const matching = rows.filter((row) => passesView(view, row) && !isHidden(row));
  const shown = matching.filter(
    (row, at) =>
      expanded || at < foldedRows || row.pinned || row.state === "needs_you" || isOpen(row),
  );
  const hidden = matching.length - shown.length;
  return (
    <>
      {[...groupBy(shown, (row) => dayLabel(row.lastActive, now))].map(([day, own]) => (
        <section key={day} className={styles.unfolded}>
          <h3 className={styles.day}>{day}</h3>
          <RowList
            rows={own}
            draw={(row) => (
              <ChatRow
                key={row.id}
                row={row}
                current={isOpen(row)}
                detail={projectNames.get(row)}
                target={projectTarget(row, sources)}
              />
            )}
          />
        </section>
      ))}
      {matching.length === 0 && !loading && <Hint className={styles.empty}>{emptyText(view)}</Hint>}
      {(expanded || hidden > 0) && (
        <button type="button" className={styles.more} onClick={() => setExpanded(!expanded)}>
          {expanded ? "Show less" : mayBeCut ? "Show more" : `Show ${hidden} more`}
        </button>
      )}
      {mayBeCut && (
        <button type="button" className={styles.more} onClick={onSearch}>
          Search older chats
        </button>
      )}
    </>
  );
}
