/** The sidebar's project sections: each computer's snapshot, merged and brought up to date. */
import type { ProjectGroup, ProjectSnapshot, SessionSummary } from "../backend/records";
import { groupBy, rankedBy, uniqueBy } from "../lib/data";
import { parentFolder, shortenHome } from "../lib/paths";
import { dotted } from "../lib/words";
import type { Computer } from "../peers/peerDecks";
import { folded, folderKey, groupByProject, rootOf } from "./grouping";
import { chatKey, isActive, newestFirst, onComputer, projectLabel, withListedState } from "./rows";
import { type ChatView, isFiltered, passesView } from "./view";

/** One computer's projects. */
export interface ProjectSource extends ProjectSnapshot {
  /** Absent for this computer. */
  computer?: Computer;
  /** Pages a group to `count` chats. */
  show(group: ProjectGroup, count: number): Promise<void>;
}

/** One computer's share of a section. Without a source it was worked out from live chats. */
export interface SectionPart {
  source?: ProjectSource;
  group: ProjectGroup;
  rows: SessionSummary[];
}

export interface ProjectSection {
  /** Empty for the chats without a project. */
  key: string;
  name: string;
  /** Tells apart sections that would look alike. */
  qualifier: string;
  total: number;
  waiting: number;
  latest: number;
  parts: SectionPart[];
  rows: SessionSummary[];
}

function projectIdOf(row: SessionSummary, groups: ProjectGroup[]): string {
  const name = row.project.trim().toLowerCase();
  if (!name) return "";
  const own = groups.find(
    (group) =>
      group.editable &&
      group.folder === rootOf(row) &&
      (!row.projectNative || group.nativeName?.toLowerCase() === name),
  );
  return own?.id ?? (row.projectNative ? `native:${name}` : "");
}

/** A source's groups, with live chats in place of their listed rows and added where missing. */
function partsOf(source: ProjectSource, live: SessionSummary[]): SectionPart[] {
  const idOf = (row: SessionSummary) => row.origin?.sourceId ?? row.id;
  const liveById = new Map(live.map((row) => [idOf(row), row]));
  const known = new Set([
    ...source.groups.flatMap((group) => group.sessions.map(idOf)),
    ...(source.excluded ?? []),
  ]);
  const unlisted = groupBy(
    live.filter((row) => !known.has(idOf(row))),
    (row) => projectIdOf(row, source.groups),
  );

  const current = (listed: SessionSummary): SessionSummary => {
    const row = liveById.get(listed.id);
    return row ? withListedState(row, listed) : onComputer(listed, source.computer);
  };
  return source.groups.map((group) => ({
    source,
    group,
    rows: [...group.sessions.map(current), ...(unlisted.get(group.id) ?? [])],
  }));
}

function partsFromRows(live: SessionSummary[]): SectionPart[] {
  return groupByProject(live).map(({ key, name, rows }) => {
    const first = rows[0]!;
    const count = (state: string) =>
      rows.filter((row) => row.state === state && !row.startedBy).length;
    const id = key && !first.projectNative ? folderKey(first) : key;
    return {
      rows,
      group: {
        id,
        name,
        folder: "",
        editable: false,
        total: rows.length,
        waiting: count("needs_you"),
        working: count("working"),
        latest: first.lastActive,
        sessions: rows,
      },
    };
  });
}

function sectionKey({ source, group }: SectionPart): string {
  return group.editable
    ? JSON.stringify([source?.computer?.account, source?.computer?.id, group.folder])
    : group.id;
}

function countOf({ group }: SectionPart, { status }: ChatView): number {
  return status === "working"
    ? group.working
    : status === "needs_you"
      ? group.waiting
      : group.total;
}

function sectionOf(key: string, parts: SectionPart[], view: ChatView): ProjectSection {
  const sum = (count: (part: SectionPart) => number) =>
    parts.reduce((total, part) => total + count(part), 0);
  const rows = parts
    .flatMap((part) => part.rows)
    .filter((row) => passesView(view, row) && !(view.status && row.startedBy));
  const computers = new Set(
    parts.map((part) =>
      part.source ? part.source.computer?.name : part.rows[0]?.origin && part.rows[0].computerLabel,
    ),
  );
  return {
    key,
    name: projectLabel({ project: parts[0]!.group.name }),
    qualifier: (computers.size === 1 && [...computers][0]) || "",
    total: sum((part) => countOf(part, view)),
    waiting: view.status === "working" ? 0 : sum(({ group }) => group.waiting),
    latest: Math.max(...parts.map(({ group }) => Date.parse(group.latest) || 0)),
    parts,
    rows: uniqueBy(rows, chatKey).sort(newestFirst),
  };
}

export function projectSections(
  sources: ProjectSource[],
  live: SessionSummary[],
  view: ChatView,
): ProjectSection[] {
  const liveByDevice = groupBy(live, (row) => row.origin?.device);
  const unsourced = live.filter(
    (row) =>
      !sources.some(({ computer }) => computer?.id === row.origin?.device) &&
      (!view.agent || row.agent === view.agent),
  );
  const parts = [
    ...sources.flatMap((source) => partsOf(source, liveByDevice.get(source.computer?.id) ?? [])),
    ...partsFromRows(unsourced),
  ];
  const shown = parts.filter((part) => !isFiltered(view) || countOf(part, view) > 0);
  const sections = [...groupBy(shown, sectionKey)].map(([key, own]) => sectionOf(key, own, view));

  for (const namesakes of groupBy(sections, ({ name }) => folded(name)).values()) {
    for (const section of namesakes.length > 1 ? namesakes : []) {
      const folder =
        section.parts[0]!.group.folder ||
        (section.key && section.rows[0] && rootOf(section.rows[0]));
      section.qualifier = dotted(section.qualifier, folder && shortenHome(parentFolder(folder)));
    }
  }
  return sections.sort(
    (a, b) =>
      Number(!a.key) - Number(!b.key) ||
      (view.sort === "active" && b.latest - a.latest) ||
      a.name.localeCompare(b.name) ||
      a.key.localeCompare(b.key),
  );
}

/** The newest `count` rows and all that matter besides, the most pressing first. */
export function visibleRows(
  rows: SessionSummary[],
  count: number,
  isOpen: (row: SessionSummary) => boolean,
): SessionSummary[] {
  const kept = rows.filter((row, at) => at < count || row.pinned || isActive(row) || isOpen(row));
  return rankedBy(kept, ({ state, pinned }) =>
    state === "needs_you" ? 0 : pinned ? 1 : state === "working" ? 2 : 3,
  );
}

/** Where a new chat of this section can start. */
export function workspacesOf({
  key,
  parts,
}: ProjectSection): { computer?: Computer; folder: string }[] {
  const all = parts.flatMap(({ source, group }) => {
    const folders = source
      ? [...(group.folder || !key ? [group.folder] : []), ...(group.workspaces ?? [])]
      : [];
    return folders.map((folder) => ({ computer: source?.computer, folder }));
  });
  return uniqueBy(all, ({ computer, folder }) => `${computer?.id} ${folder}`);
}
