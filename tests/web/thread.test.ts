import { beforeEach, describe, expect, test, vi } from "vitest";
import type { ThreadItem, ThreadPage } from "../../app/web/src/backend/records";
import {
  applyThreadSync,
  type History,
  withLatest,
  withOlder,
} from "../../app/web/src/thread/history";
import { LruCache } from "../../app/web/src/thread/LruCache";
import { PreviewPrefetcher, type Target } from "../../app/web/src/thread/prefetch";
import { ScrollKeeper } from "../../app/web/src/thread/ScrollKeeper";
import { ThreadCache } from "../../app/web/src/thread/threadCache";
import { settle } from "./support";

/** One item for each letter; "?" is the placeholder of a waiting message. */
const items = (ids: string) =>
  [...ids].map((id): ThreadItem => ({
    id: id === "?" ? "waiting-pickup" : id,
    role: "agent",
    text: id,
    at: "",
  }));
const letters = (held: { items: ThreadItem[] } | undefined) =>
  held?.items.map(({ text }) => text).join("");
/** Only the page that starts at "a" has nothing before it. */
const page = (ids: string): ThreadPage => ({
  items: items(ids),
  before: ids[0] === "a" ? undefined : ids[0],
});
const snapshot = (ids: string, version: string): ThreadPage => ({
  items: items(ids),
  sync: { kind: "snapshot", version },
});
const patch = (ids: string, order: string, baseVersion = "1"): ThreadPage => ({
  items: items(ids),
  sync: { kind: "patch", version: "2", baseVersion, order: [...order] },
});

test.each<[string, ThreadPage, string | undefined]>([
  ["a patch", patch("d", "bcd"), "bcd"],
  ["no change", { items: [], sync: { kind: "unchanged", version: "1", baseVersion: "1" } }, "abc"],
  [
    "no change, with items",
    { items: items("d"), sync: { kind: "unchanged", version: "1", baseVersion: "1" } },
    undefined,
  ],
  ["a patch of another version", patch("d", "bcd", "0"), undefined],
  ["an order with an unknown id", patch("", "abz"), undefined],
  ["an order with an id twice", patch("", "aab"), undefined],
  ["an item outside the order", patch("d", "abc"), undefined],
  [
    "a version that is not text",
    { ...snapshot("d", "2"), sync: { kind: "snapshot", version: 2 as never } },
    undefined,
  ],
])("applying %s", (_, answer, result) =>
  expect(letters(applyThreadSync(snapshot("abc", "1"), answer))).toBe(result),
);

describe("history", () => {
  const older = (history: History, ids: string, segment = 0) =>
    withOlder(history, history.segments[segment]!, page(ids));
  const loaded = (latest: string) => older(withLatest(undefined, page(latest), false), "abc");

  test.each([
    ["grows", "def", "efg", "abcdefg"],
    ["replaces its placeholder", "def?", "efg", "abcdefg"],
    ["changes in place", "def", "def", "abcdef"],
    ["was rewritten", "def", "exy", "exy"],
    ["jumped ahead", "def", "xyz", "xyz"],
    ["repeats an older item", "def", "efb", "efb"],
  ])("a chat that %s", (_, latest, next, result) =>
    expect(letters(withLatest(loaded(latest), page(next), false))).toBe(result),
  );

  test("an older page that comes after the history was replaced is dropped", () => {
    const history = withLatest(undefined, page("def"), false);
    expect(
      letters(
        withOlder(withLatest(history, page("xyz"), false), history.segments[0]!, page("abc")),
      ),
    ).toBe("xyz");
  });

  test("another computer's gap stays open until the pages between have been read", () => {
    const gapped = withLatest(loaded("def"), page("klm"), true);
    expect(gapped.segments.map(letters)).toEqual(["abcdef", "klm"]);
    expect(older(older(gapped, "hij", 1), "efg", 1).segments.map(letters)).toEqual([
      "abcdefghijklm",
    ]);
  });
});

test("the cache shares a read, and answers a patch that does not fit with one full read", async () => {
  const cache = new ThreadCache();
  const fetch = vi.fn<(ifVersion: string) => Promise<ThreadPage>>();
  for (const answer of [
    snapshot("abc", "1"),
    patch("", "z"),
    snapshot("abcd", "3"),
    patch("", "z"),
    patch("", "z"),
  ])
    fetch.mockResolvedValueOnce(answer);
  await Promise.all([cache.read("chat", fetch), cache.read("chat", fetch)]);
  expect(letters((await cache.read("chat", fetch)).page)).toBe("abcd");
  await expect(cache.read("chat", fetch)).rejects.toThrow("Could not update this chat.");
  expect(fetch.mock.calls.flat()).toEqual(["", "1", "", "3", ""]);
  expect(letters(cache.confirmed.peek("chat")?.page)).toBe("abcd");
});

test("a cache drops what was used longest ago, by count and by size", () => {
  const cache = new LruCache<null>(3, 10);
  const after = (key: string, bytes: number) => (
    cache.set(key, null, bytes),
    cache.keys().join("")
  );
  for (const key of "abc") after(key, 2);
  cache.get("a");
  expect([after("d", 2), after("e", 7), after("d", 11)]).toEqual(["cad", "de", "e"]);
  // A size that is no size is refused, and leaves the total as it was.
  expect([after("f", -5), after("g", NaN), after("h", Infinity), after("i", 3)]).toEqual([
    "e",
    "e",
    "e",
    "ei",
  ]);
  const none = new LruCache<null>(0);
  none.set("a", null);
  expect(none.keys()).toEqual([]);
});

describe("prefetching", () => {
  const target = (key: string, priority: number): Target => ({
    key,
    priority,
    revision: "1",
    thread: { sessionId: key },
  });

  function prefetcherOf(answer: () => Promise<ThreadPage>) {
    const asked: string[] = [];
    return {
      asked,
      prefetcher: new PreviewPrefetcher(({ sessionId }) => (asked.push(sessionId), answer())),
    };
  }

  test("goes by intent, priority and view, and leaves finished and open chats alone", async () => {
    const { asked, prefetcher } = prefetcherOf(async () => page("a"));
    prefetcher.open("open");
    prefetcher.aim(
      [
        target("hidden", 2),
        target("seen", 2),
        target("finished", 3),
        target("open", 0),
        target("top", 0),
      ],
      new Set(["seen"]),
    );
    prefetcher.raise(target("hovered", -1));
    await settle();
    expect(asked).toEqual(["top", "hovered", "seen", "hidden"]);
    expect(letters(prefetcher.preview("seen"))).toBe("a");
  });

  test("stops at its budget", async () => {
    const { asked, prefetcher } = prefetcherOf(async () => ({
      items: [{ ...items("a")[0]!, text: "x".repeat(23_000) }],
    }));
    prefetcher.aim(Array.from({ length: 100 }, (_, at) => target(`chat ${at}`, 1)));
    await settle();
    expect(asked).toHaveLength(22);
  });

  test("a preview dropped for room gives that room back to the next chat", async () => {
    const large = { items: [{ ...items("a")[0]!, text: "x".repeat(200_000) }] };
    const { asked, prefetcher } = prefetcherOf(async () => (asked.length > 3 ? page("a") : large));
    prefetcher.aim(["one", "two", "three", "small"].map((key) => target(key, 1)));
    await settle();
    expect(asked).toEqual(["one", "two", "three", "small"]);
    const held = (key: string) => prefetcher.preview(key) !== undefined;
    expect(["one", "two", "three", "small"].map(held)).toEqual([true, true, false, true]);
  });

  test("a preview that arrives after its chat moved on is not kept", async () => {
    let answer = (_: ThreadPage) => {};
    const { asked, prefetcher } = prefetcherOf(() => new Promise((resolve) => (answer = resolve)));
    prefetcher.aim([target("chat", 1)]);
    prefetcher.aim([{ ...target("chat", 1), revision: "2" }]);
    answer(page("a"));
    await settle();
    expect([asked, prefetcher.preview("chat")]).toEqual([["chat", "chat"], undefined]);
    answer(page("b"));
    await settle();
    expect(letters(prefetcher.preview("chat"))).toBe("b");
  });

  test("tries a failed preview once more", async () => {
    const { asked, prefetcher } = prefetcherOf(() => Promise.reject("no"));
    prefetcher.aim([target("chat", 1)]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(asked).toEqual(["chat", "chat"]);
  });
});

describe("the scroll position", () => {
  const itemPx = 100;

  /** A viewport over items of one height each, and the list that holds them. */
  function layout(shown: () => ThreadItem[]) {
    let top = 0;
    const viewport = {
      clientHeight: 500,
      get scrollHeight() {
        return shown().length * itemPx;
      },
      get scrollTop() {
        return top;
      },
      set scrollTop(wanted: number) {
        top = Math.max(0, Math.min(wanted, this.scrollHeight - this.clientHeight));
      },
      getBoundingClientRect: () => ({ top: 0 }),
      contains: () => false,
    };
    const list = {
      querySelectorAll: () =>
        shown().map((_, at) => ({
          clientHeight: itemPx,
          getBoundingClientRect: () => ({ top: at * itemPx - top }),
        })),
    };
    return { viewport: viewport as unknown as HTMLElement, list: list as unknown as HTMLElement };
  }

  const numbered = (from: number, to: number) =>
    Array.from({ length: to - from }, (_, at): ThreadItem => ({
      id: String(from + at),
      role: "agent",
      text: "",
      at: "",
    }));

  /** Leaves a chat of 100 items with item 40 at the top, 30 pixels above the viewport's edge. */
  function leaveInTheMiddle(key: string) {
    const all = numbered(0, 100);
    const keeper = new ScrollKeeper(key);
    const { viewport, list } = layout(() => all);
    const leave = keeper.attach(viewport, list);
    keeper.show(all, { settled: true, ready: true, loadingOlder: false, loadOlder() {} });
    viewport.scrollTop = 40 * itemPx + 30;
    keeper.scrolled();
    leave();
  }

  /** Reopens the chat on its newest 20 items; `older` gives each older page and its cursor. */
  function reopen(key: string, older: (page: number) => [ThreadItem[], string | undefined]) {
    let shown = numbered(80, 100);
    const keeper = new ScrollKeeper(key);
    const { viewport, list } = layout(() => shown);
    keeper.attach(viewport, list);
    const asked: string[] = [];
    const show = (before: string | undefined) =>
      keeper.show(shown, {
        settled: true,
        ready: true,
        loadingOlder: false,
        before,
        loadOlder: () => {
          asked.push(before!);
          const [items, next] = older(asked.length);
          shown = items;
          show(next);
        },
      });
    show("cursor 0");
    return { keeper, viewport, asked };
  }

  beforeEach(() => {
    vi.stubGlobal("requestAnimationFrame", () => 1);
    vi.stubGlobal("cancelAnimationFrame", () => {});
    vi.stubGlobal("getSelection", () => null);
    vi.stubGlobal("matchMedia", () => ({ matches: true }));
  });

  test("comes back to the same item at the same offset, reading older pages until it is there", () => {
    leaveInTheMiddle("long");
    const { keeper, viewport, asked } = reopen("long", (page) =>
      page === 1 ? [numbered(60, 100), "cursor 1"] : [numbered(0, 100), undefined],
    );
    expect([asked, keeper.store.getState(), viewport.scrollTop]).toEqual([
      ["cursor 0", "cursor 1"],
      "away",
      40 * itemPx + 30,
    ]);
  });

  test.each<[string, (page: number) => [ThreadItem[], string]]>([
    [
      "after as many pages as the item's place allows",
      (page) => [numbered(80 - page, 100), `cursor ${page}`],
    ],
    [
      "when a page comes back with the cursor it was asked with",
      () => [numbered(80, 100), "cursor 0"],
    ],
  ])("gives up and goes to the end %s", (_, older) => {
    leaveInTheMiddle("lost");
    const { keeper, viewport, asked } = reopen("lost", older);
    expect(asked.length).toBeLessThanOrEqual(60 / 20 + 3);
    expect(new Set(asked).size).toBe(asked.length);
    const { scrollHeight, scrollTop, clientHeight } = viewport;
    expect([keeper.store.getState(), scrollHeight - scrollTop - clientHeight]).toEqual(["end", 0]);
  });
});
