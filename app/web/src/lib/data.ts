export function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

export function isOneOf<Value>(values: readonly Value[], value: unknown): value is Value {
  return values.includes(value as Value);
}

/** `items` without those whose key came before. */
export function uniqueBy<Item>(items: Item[], keyOf: (item: Item) => unknown): Item[] {
  const seen = new Set<unknown>();
  return items.filter((item) => !seen.has(keyOf(item)) && seen.add(keyOf(item)));
}

export function groupBy<Item, Key>(
  items: Iterable<Item>,
  keyOf: (item: Item) => Key,
): Map<Key, Item[]> {
  const groups = new Map<Key, Item[]>();
  for (const item of items) {
    const key = keyOf(item);
    const group = groups.get(key);
    if (group) group.push(item);
    else groups.set(key, [item]);
  }
  return groups;
}

/** A sorted copy, lowest rank first; equal ranks keep their order. */
export function rankedBy<Item>(items: Item[], rankOf: (item: Item) => number): Item[] {
  return [...items].sort((a, b) => rankOf(a) - rankOf(b));
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null;

/** Whether two pieces of JSON data hold the same values. */
export function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!isObject(a) || !isObject(b) || Array.isArray(a) !== Array.isArray(b)) return false;
  for (const key in a) if (!sameData(a[key], b[key])) return false;
  for (const key in b) if (!(key in a) && b[key] !== undefined) return false;
  return true;
}

/**
 * `next`, made of the objects of `held` wherever they are unchanged, and `held` itself when all
 * are. What a new snapshot leaves alone keeps its identity, and so is not drawn again.
 */
export function reuseUnchanged<Item extends { id: string }>(held: Item[], next: Item[]): Item[] {
  if (held === next) return held;
  const heldById = new Map(held.map((item) => [item.id, item]));
  const merged = next.map((item) => {
    const old = heldById.get(item.id);
    return old && sameData(old, item) ? old : item;
  });
  return merged.length === held.length && merged.every((item, at) => item === held[at])
    ? held
    : merged;
}

/** FNV-1a over UTF-16 code units: the same number for the same text, well spread. */
export function hashOf(text: string): number {
  let hash = 0x811c9dc5;
  for (let at = 0; at < text.length; at++) hash = Math.imul(hash ^ text.charCodeAt(at), 0x01000193);
  return hash >>> 0;
}
