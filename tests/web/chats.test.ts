import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test, vi } from "vitest";
import { archiveChat, NoticeStore, undoLatest } from "../../app/web/src/chats/archive";
import { openChatTest } from "../../app/web/src/chats/ChatRow";
import { groupByProject } from "../../app/web/src/chats/grouping";
import { ProjectFeed } from "../../app/web/src/chats/projectFeed";
import { chatTitle, liveRows, mergeChatRows, rowOfSession } from "../../app/web/src/chats/rows";
import { projectSections, type ProjectSource, visibleRows } from "../../app/web/src/chats/sections";
import { chatWaitText, outsideWaitLine } from "../../app/web/src/chats/outsideWaits";
import {
  offersRoutines,
  remoteMatches,
  searchedPeers,
  showsRemote,
} from "../../app/web/src/chats/switcherRows";
import type { ChatView } from "../../app/web/src/chats/view";
import type { AppState, Card } from "../../app/web/src/backend/records";
import { AppStore, topCard } from "../../app/web/src/frame/appStore";
import { CardHeader } from "../../app/web/src/deck/card/CardHeader";
import { ThreadHeader } from "../../app/web/src/thread/ThreadHeader";
import { computerRoute, threadRoute } from "../../app/web/src/frame/routes";
import type { Peer } from "../../app/web/src/peers/peerDecks";
import { sampleCards as cards } from "../../app/web/src/sample/cards";
import { chat } from "../../app/web/src/sample/chats";
import { row, settle, startPage, state } from "./support";

const view: ChatView = { group: "project", sort: "active" };
const ids = (rows: { id: string }[]) => rows.map(({ id }) => id);

async function startFeed(start: string) {
  const page = await startPage(start);
  const read: ProjectSource[] = [];
  const feed = new ProjectFeed(undefined, { limit: 5 }, (source) => read.unshift(source));
  await feed.refresh();
  return { page, feed, read };
}

test("live chats replace listed ones, and one that finished without a card is idle", () => {
  const sessions = [
    chat("search", "claude", "", "", "finished", 3),
    chat("quiet", "claude", "", "", "finished", 1),
    chat("asking", "codex", "", "", "finished", 4),
  ];
  const listed = [
    { ...row("past", {}, 2), live: false },
    row("ended"),
    { ...row("quiet", {}, 9), live: false },
    // The list knows that its finished card asks something, as search does.
    row("asking", { state: "needs_you" }, 4),
  ];
  const merged = mergeChatRows(listed, liveRows({ sessions, deck: [], skipped: [cards.summary] }));
  expect(merged.map(({ id, state, archiveCard }) => [id, state, archiveCard?.id])).toEqual([
    ["quiet", "idle", undefined],
    ["past", "idle", undefined],
    ["search", "finished", "summary"],
    ["asking", "needs_you", undefined],
  ]);
});

// The sidebar's and search's rows and the thread's header name a chat by `chatTitle`; the card and
// another computer's search must not name it otherwise.
test.each([
  ["a routine's chat, by its routine", { title: "Check the build", routine: "Nightly" }, "Nightly"],
  ["a chat without a title", { title: "" }, "Untitled chat"],
  ["a chat with one", { title: "Fix the cart" }, "Fix the cart"],
])("%s is named alike on its card, in its thread and in search", (_, more, title) => {
  const session = chat("chat", "claude", "shop", "", "finished", 1, more);
  const card: Card = { ...cards.summary, sessionId: "chat", sessionTitle: "Older title" };
  // A page drawn to markup reads the store's first state.
  const first = AppStore.getInitialState();
  vi.spyOn(AppStore, "getInitialState").mockReturnValue({
    ...first,
    app: { ...first.app!, sessions: [session] },
  });
  const computer = { account: "a", id: "other", name: "Other", online: true, needsUpdate: false };
  const deck = { deck: [], skipped: [], sessions: [session], machine: { id: "other", name: "o" } };
  const [found] = remoteMatches([{ computer, deck, epoch: 0, awaitingRefresh: [] }], "");

  const named = [
    chatTitle(rowOfSession(session)),
    chatTitle(found!),
    renderToStaticMarkup(createElement(CardHeader, { card })).match(/title="([^"]*)"/)?.[1],
    renderToStaticMarkup(
      createElement(ThreadHeader, { row: rowOfSession(session), links: [], onOpenLink() {} }),
    ).match(/<h1[^>]*>([^<]*)</)?.[1],
  ];
  expect(named).toEqual([title, title, title, title]);
});

describe("projects", () => {
  const rows = [
    row("a", { project: "Shop", projectNative: true, cwd: "/one" }, 1),
    row("b", { project: "shop", projectNative: true, cwd: "/two" }, 2),
    row("c", { project: "Shop", projectNative: true, cwd: "/two" }, 3),
    row("joins", { project: "one", cwd: "/one" }, 4),
    row("job", { project: "api", cwd: "/home/sam/job/api" }, 5),
    row("play", { project: "api", cwd: "/home/sam/play/api" }, 6),
    row("loose"),
  ];

  test("an agent's own project is one across folders and spellings; others go by folder", () => {
    expect(groupByProject(rows).map((group) => [group.name, ...ids(group.rows)])).toEqual([
      ["Shop", "a", "b", "c", "joins"],
      ["api", "job"],
      ["api", "play"],
      ["", "loose"],
    ]);
  });

  test("namesakes are qualified, and chats without a project come last", () => {
    expect(
      projectSections([], rows, view).map(({ name, qualifier }) => `${name} ${qualifier}`.trim()),
    ).toEqual(["Shop", "api ~/job", "api ~/play", "Chats"]);
  });

  test("live chats join their project before the snapshot lists them, and filters drop empty projects", async () => {
    const { read } = await startFeed("morning");
    const live = [
      row("new", { project: "gateway", cwd: "/home/sam/code/gateway", state: "working" }, -1),
      ...liveRows(state().app!),
    ];
    expect(
      projectSections(read, live, { ...view, status: "working", sort: "name" }).map(
        ({ name, rows }) => [name, ...ids(rows)],
      ),
    ).toEqual([
      ["gateway", "new", "migrate"],
      ["handbook", "docs"],
    ]);
  });

  test("a paged project stays paged when it is read again, until it is folded", async () => {
    const { feed, read } = await startFeed("crowded");
    const group = () => read[0]!.groups[0]!;
    const firstPage = group().sessions.length;
    await read[0]!.show(group(), 130);
    await feed.refresh();
    expect(new Set(ids(group().sessions)).size).toBe(130);
    await read[0]!.show(group(), 5);
    await feed.refresh();
    expect(group().sessions).toHaveLength(firstPage);
  });

  test("a section shows its newest chats and all that matter, the most pressing first", () => {
    const all = [
      row("new"),
      row("old"),
      row("open"),
      row("working", { state: "working" }),
      row("pinned", { pinned: true }),
      row("asks", { state: "needs_you" }),
    ];
    expect(ids(visibleRows(all, 1, ({ id }) => id === "open"))).toEqual([
      "asks",
      "pinned",
      "working",
      "new",
      "open",
    ]);
  });
});

describe("archiving", () => {
  test("Undo pressed before the archive has answered waits for it, and brings the card back", async () => {
    const page = await startPage([cards.summary]);
    const release = page.hold("set_archived");
    void archiveChat("search", true, cards.summary);
    expect(NoticeStore.getState()).toMatchObject({
      moving: { sessionId: "search", archived: true },
      notice: { message: "Chat archived" },
    });
    void undoLatest();
    release();
    await settle();
    expect(page.sent("set_archived")).toEqual([
      {
        sessionId: "search",
        archived: true,
        expectedCard: { id: "summary", createdAt: cards.summary.createdAt },
        undoId: null,
      },
      { sessionId: "search", archived: false, expectedCard: null, undoId: "archive-1" },
    ]);
    expect([topCard()?.id, NoticeStore.getState().pending]).toEqual(["summary", false]);
  });

  test("Undo does nothing once its five seconds are over, wherever it is pressed", async () => {
    const page = await startPage([cards.summary]);
    await archiveChat("search", true, cards.summary);
    const lateUndo = NoticeStore.getState().notice!.undo!;
    await vi.advanceTimersByTimeAsync(5000);
    await lateUndo();
    expect([page.sent("set_archived").length, NoticeStore.getState().moving]).toEqual([
      1,
      { sessionId: "search", archived: true },
    ]);
  });

  test("a refusal shows the chat again and replaces the notice", async () => {
    await startPage("morning");
    await archiveChat("migrate", true);
    expect(NoticeStore.getState()).toEqual({
      pending: false,
      moving: null,
      notice: { message: "Wait until this chat finishes before archiving it." },
    });
  });
});

test.each([
  ["ro", false],
  [" Rou", true],
  ["routes", false],
])("the switcher offers Routines for %j: %s", (query, offered) =>
  expect(offersRoutines(query)).toBe(offered),
);

describe("the switcher's other computers", () => {
  const peer = (id: string, online: boolean, deckOf?: string): Peer => ({
    computer: { account: "account", id, name: id, online, needsUpdate: false },
    deck:
      deckOf === undefined
        ? undefined
        : { deck: [], skipped: [], sessions: [], machine: { id: deckOf, name: deckOf } },
    epoch: 0,
    awaitingRefresh: [],
  });
  const peers = [
    peer("ready", true, "ready"),
    peer("loading", true),
    peer("away", false, "away"),
    peer("confused", true, "ready"),
  ];
  const app = (remoteEnabled: boolean, setupDone: boolean, deck: Card[] = []) =>
    ({ settings: { remoteEnabled, setupDone }, deck }) as unknown as AppState;

  test.each<[string, AppState, string, boolean, string[]]>([
    ["every computer shown", app(true, true), "all", false, ["ready"]],
    ["the archive", app(true, true), "all", true, []],
    ["this computer's cards alone", app(true, true), "local", false, []],
    ["another computer's cards alone", app(true, true), "ready", false, []],
    ["remote access off", app(false, true), "all", false, []],
    ["set-up not done", app(true, false), "all", false, []],
    [
      "a set-up card waiting",
      app(true, true, [{ ...cards.summary, kind: "setup" }]),
      "all",
      false,
      [],
    ],
  ])("with %s, searches %j", (_, shown, filter, archive, searched) =>
    expect(
      searchedPeers({ peers, filter }, showsRemote(shown), archive).map(
        ({ computer }) => computer.id,
      ),
    ).toEqual(searched),
  );
});

test("a row is current only while the route shows its own chat, on its own computer", () => {
  const on = (account: string, device: string) => ({
    ...row("s 1"),
    origin: { account, device, sourceId: "s 1" },
  });
  const rows = [row("s 1"), on("account", "studio"), on("other", "studio"), on("account", "den")];
  const current = (route: string) => rows.map(openChatTest(route));
  expect(current(threadRoute("s 1"))).toEqual([true, false, false, false]);
  expect(current(computerRoute({ account: "account", id: "studio" }, "thread", "s 1"))).toEqual([
    false,
    true,
    false,
    false,
  ]);
});

describe("a chat that asks in its own window", () => {
  const inTerminal = chat("t", "claude", "api", "Fix it", "needs_you", 1, { waitsIn: "terminal" });
  const inApp = chat("a", "codex", "", "Plan", "needs_you", 2, { waitsIn: "Codex" });
  const elsewhere = { ...inTerminal, origin: { account: "a1", device: "d2", sourceId: "t" } };
  const working = chat("w", "claude", "api", "Build", "working", 1);
  const helperRun = { ...inApp, id: "h", startedBy: "codex" as const };

  test.each([
    [[working], undefined],
    [[inTerminal, working], "Claude Code in api waits for you in its own terminal."],
    [[inApp], "Codex waits for you in Codex."],
    [[inTerminal, inApp], "Two agents wait for you in their own windows."],
    [[elsewhere], undefined],
    [[helperRun], undefined],
    [[inTerminal, helperRun], "Claude Code in api waits for you in its own terminal."],
  ])("is named on the deck: %#", (sessions, line) => expect(outsideWaitLine(sessions)).toBe(line));

  test("says where it waits on the chat", () => {
    expect(chatWaitText(inTerminal)).toBe("Claude Code is waiting for you in its own terminal.");
    expect(chatWaitText(working)).toBeUndefined();
  });
});
