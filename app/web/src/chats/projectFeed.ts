/** Reads, pages and edits one computer's projects. */
import { bridge } from "../backend/bridge";
import { ignore } from "../backend/errors";
import type {
  AgentKind,
  ProjectEdit,
  ProjectGroup,
  ProjectQuery,
  ProjectSnapshot,
} from "../backend/records";
import { coalesced } from "../lib/async";
import { uniqueBy } from "../lib/data";
import { computerRpc } from "../peers/commands";
import type { Computer } from "../peers/peerDecks";
import { beginListRead } from "./archive";
import { isActive } from "./rows";
import type { ProjectSource } from "./sections";

export const firstPageRows = 5;
export const pageRows = 100;

declare global {
  interface WindowEventMap {
    "projects-changed": Event;
  }
}

export async function editProject(
  computer: Computer | undefined,
  edit: ProjectEdit,
): Promise<void> {
  await (computer
    ? computerRpc(computer, { method: "edit_project", edit })
    : bridge.editProject(edit));
  dispatchEvent(new Event("projects-changed"));
}

const isSettled = (row: ProjectGroup["sessions"][number]) => !row.pinned && !isActive(row);

export class ProjectFeed {
  private snapshot?: ProjectSnapshot;
  /** How far the user has paged each group, by its id. */
  private readonly pagedTo = new Map<string, number>();

  constructor(
    private readonly computer: Computer | undefined,
    private readonly query: { agent?: AgentKind; limit: number },
    private readonly onSource: (source: ProjectSource) => void,
  ) {}

  /** Reads everything again, paged as far as before. A failure keeps the last snapshot. */
  readonly refresh = coalesced(() => this.read().catch(ignore));

  private async read(): Promise<void> {
    const shown = beginListRead();
    const snapshot = await this.ask(this.query);
    const groups: ProjectGroup[] = [];
    for (const group of snapshot.groups)
      groups.push(await this.paged(group, this.pagedTo.get(group.id) ?? 0));
    this.publish({ ...snapshot, groups });
    if (this.query.limit > 0 && !this.computer) shown();
  }

  private readonly show = async (group: ProjectGroup, count: number): Promise<void> => {
    if (count <= firstPageRows) return void this.pagedTo.delete(group.id);
    this.pagedTo.set(group.id, count);
    const paged = await this.paged(group, count);
    const snapshot = this.snapshot!;
    this.publish({
      ...snapshot,
      groups: snapshot.groups.map((held) => (held === group ? paged : held)),
    });
  };

  private async paged(group: ProjectGroup, count: number): Promise<ProjectGroup> {
    let { sessions } = group;
    for (let missing; (missing = Math.min(count, group.total) - sessions.length) > 0;) {
      const page = { id: group.id, settled: true, offset: sessions.filter(isSettled).length };
      const { groups } = await this.ask({
        ...this.query,
        limit: Math.min(pageRows, missing),
        page,
      });
      const longer = uniqueBy([...sessions, ...(groups[0]?.sessions ?? [])], ({ id }) => id);
      if (longer.length === sessions.length) break;
      sessions = longer;
    }
    return sessions === group.sessions ? group : { ...group, sessions };
  }

  private async ask(request: ProjectQuery): Promise<ProjectSnapshot> {
    const { computer } = this;
    return computer
      ? (await computerRpc(computer, { method: "project_snapshot", request })).snapshot
      : bridge.projectSnapshot(request);
  }

  private publish(snapshot: ProjectSnapshot): void {
    this.snapshot = snapshot;
    this.onSource({ ...snapshot, computer: this.computer, show: this.show });
  }
}
