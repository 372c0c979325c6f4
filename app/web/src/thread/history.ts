/** A chat's items as far as they have been read, and how new pages fit into them. */
import type { ThreadItem, ThreadPage } from "../backend/records";
import { reuseUnchanged, uniqueBy } from "../lib/data";

/** Stands at the end of a thread while a message waits for its agent, and then goes. */
const placeholderId = "waiting-pickup";

const idOf = (item: ThreadItem) => item.id;
const indexOf = (items: ThreadItem[], item: ThreadItem | undefined) =>
  items.findIndex(({ id }) => id === item?.id);

function patched(
  held: ThreadItem[],
  changed: ThreadItem[],
  order: string[],
): ThreadItem[] | undefined {
  const areDistinct = (ids: string[]) => new Set(ids).size === ids.length;
  const named = new Set(order);
  if (
    ![order, held.map(idOf), changed.map(idOf)].every(areDistinct) ||
    !changed.every(({ id }) => named.has(id))
  )
    return undefined;
  const byId = new Map([...held, ...changed].map((item) => [item.id, item]));
  const items = order.flatMap((id) => byId.get(id) ?? []);
  return items.length === order.length ? items : undefined;
}

/** The page that `answer` describes, or nothing when it does not fit the one held. */
export function applyThreadSync(
  held: ThreadPage | undefined,
  answer: ThreadPage,
): ThreadPage | undefined {
  const { sync } = answer;
  if (!Array.isArray(answer.items) || (sync && (typeof sync.version !== "string" || !sync.version)))
    return undefined;
  if (!sync || sync.kind === "snapshot")
    return held ? { ...answer, items: reuseUnchanged(held.items, answer.items) } : answer;
  if (!held || held.sync?.version !== sync.baseVersion) return undefined;
  if (sync.kind === "unchanged")
    return sync.version === sync.baseVersion && answer.items.length === 0 ? held : undefined;
  const items = Array.isArray(sync.order)
    ? patched(held.items, answer.items, sync.order)
    : undefined;
  return items && { ...answer, items, sync: { kind: "snapshot", version: sync.version } };
}

/** Items without a gap between them, and the cursor of the page before. */
export interface Segment {
  items: ThreadItem[];
  before?: string;
}

export interface History {
  /** The newest page as it was read. */
  latest: ThreadPage;
  /** Oldest first. Only another computer's chat, read in small pages, can have several. */
  segments: Segment[];
  items: ThreadItem[];
}

function historyOf(latest: ThreadPage, segments: Segment[] = [latest]): History {
  return { latest, segments, items: segments.flatMap((segment) => segment.items) };
}

/** Whether `page` is the last page with more at its end, so that older items still belong to it. */
function continues({ latest, items }: History, page: ThreadPage): boolean {
  const start = indexOf(items, page.items[0]);
  if (!page.before || start <= 0) return false;
  const slidBy = indexOf(latest.items, page.items[0]);
  if (slidBy > 0) {
    const tail = latest.items.slice(
      slidBy,
      latest.items.at(-1)?.id === placeholderId ? -1 : undefined,
    );
    if (page.items.length <= tail.length || tail.some(({ id }, at) => page.items[at]!.id !== id))
      return false;
  }
  const ids = new Set(page.items.map(idOf));
  return !items.slice(0, start).some(({ id }) => ids.has(id));
}

/** `segments` with `top` in place of everything from the first item that they share. */
function layOver(segments: Segment[], top: Segment): Segment[] {
  if (!top.before) return [top];
  const ids = new Set(top.items.map(idOf));
  for (const [at, { items, before }] of segments.entries()) {
    const overlap = items.findIndex(({ id }) => ids.has(id));
    if (overlap >= 0)
      return [
        ...segments.slice(0, at),
        overlap === 0 ? top : { items: [...items.slice(0, overlap), ...top.items], before },
      ];
  }
  return [...segments, top];
}

/** The history after a new newest page. With `allowGaps` a page that touches none is appended. */
export function withLatest(
  history: History | undefined,
  page: ThreadPage,
  allowGaps: boolean,
): History {
  if (history?.latest === page) return history;
  if (!history || page.items.length === 0) return historyOf(page);
  const wasRewritten = allowGaps
    ? indexOf(history.latest.items, page.items[0]) > 0 && !continues(history, page)
    : !continues(history, page);
  return wasRewritten
    ? historyOf(page)
    : historyOf(
        page,
        layOver(history.segments, { items: uniqueBy(page.items, idOf), before: page.before }),
      );
}

/** The history with the page that was asked for before `asked`, if that segment still starts so. */
export function withOlder(history: History, asked: Segment, page: ThreadPage): History {
  const at = history.segments.findIndex(
    ({ before, items }) => before === asked.before && items[0]?.id === asked.items[0]?.id,
  );
  const segment = history.segments[at];
  if (!segment) return history;
  const held = new Set(segment.items.map(idOf));
  const longer = {
    items: [...page.items.filter(({ id }) => !held.has(id)), ...segment.items],
    before: page.before === asked.before ? undefined : page.before,
  };
  return historyOf(history.latest, [
    ...layOver(history.segments.slice(0, at), longer),
    ...history.segments.slice(at + 1),
  ]);
}
