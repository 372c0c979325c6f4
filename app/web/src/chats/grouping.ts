/** Works out projects from the rows alone, for when their computer has not said. */
import type { SessionSummary } from "../backend/records";
import { groupBy } from "../lib/data";
import { newestFirst } from "./rows";

export const rootOf = (row: SessionSummary) => row.projectRoot ?? row.cwd;
export const folderKey = (row: SessionSummary) =>
  JSON.stringify([row.origin?.account, row.origin?.device, rootOf(row)]);

/** A name without what its spelling adds: case, and the way accents are encoded. */
export const folded = (name: string) =>
  name.trim().normalize().toUpperCase().toLowerCase().normalize();

export interface RowGroup {
  /** Empty for the chats without a project. */
  key: string;
  name: string;
  /** Newest first. */
  rows: SessionSummary[];
}

/** The name of the agent's own project, for each folder that has exactly one. */
function soleNativeNames(rows: SessionSummary[]): Map<string, string> {
  const native = rows.filter((row) => row.projectNative && row.project.trim() && rootOf(row));
  const sole = [...groupBy(native, folderKey)].filter(
    ([, own]) => new Set(own.map((row) => folded(row.project))).size === 1,
  );
  return new Map(sole.map(([key, own]) => [key, own[0]!.project]));
}

function commonestSpelling(rows: SessionSummary[]): string {
  const native = rows.filter((row) => row.projectNative);
  const spellings = [...groupBy(native.length > 0 ? native : rows, (row) => row.project.trim())];
  return spellings.sort(
    ([a, ofA], [b, ofB]) => ofB.length - ofA.length || a.localeCompare(b),
  )[0]![0];
}

/** Agents' own projects are one wherever they lie; others are told apart by their folder. */
export function groupByProject(rows: SessionSummary[]): RowGroup[] {
  const nativeNames = soleNativeNames(rows);
  const keyOf = (row: SessionSummary) => {
    if (!row.project.trim()) return "";
    const nativeName = row.projectNative
      ? row.project
      : row.projectRoot !== "" && nativeNames.get(folderKey(row));
    return nativeName
      ? `native:${folded(nativeName)}`
      : `root:${JSON.stringify([folded(row.project), folderKey(row)])}`;
  };
  return [...groupBy(rows, keyOf)].map(([key, own]) => ({
    key,
    name: key && commonestSpelling(own),
    rows: own.sort(newestFirst),
  }));
}
