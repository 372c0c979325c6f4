import { describe, expect, onTestFinished, test, vi } from "vitest";
import type { Session } from "../../app/web/src/backend/records";
import { liveRows } from "../../app/web/src/chats/rows";
import { hidePopout } from "../../app/web/src/backend/windows";
import { setNote } from "../../app/web/src/deck/editing";
import { hasLanded } from "../../app/web/src/panels/openWatchdog";
import { roundedOutline, rowsOf } from "../../app/web/src/panels/outline";
import {
  beginClosing,
  finishClosing,
  openPanel,
  PopoutStore,
  resetPanel,
} from "../../app/web/src/panels/popoutPhase";
import { shelfLabel, shelfOf, waitingRequests } from "../../app/web/src/panels/shelf";
import { sampleCards as cards } from "../../app/web/src/sample/cards";
import { chat } from "../../app/web/src/sample/chats";
import { startPage } from "./support";

vi.mock("../../app/web/src/backend/windows");

const session = (
  id: string,
  state: Session["state"],
  minutesAgo: number,
  more?: Partial<Session>,
) => chat(id, "claude", "", id, state, minutesAgo, more);

describe("the edge tab", () => {
  const sessions = [
    session("pinned", "idle", 0, { pinned: true }),
    session("read", "finished", 1),
    session("set aside", "finished", 2),
    session("older work", "working", 9),
    session("newer work", "working", 3),
    session("sub-agent", "needs_you", 1, { startedBy: "codex" }),
    session("asks", "needs_you", 30),
  ];
  const app = { sessions, deck: [], skipped: [{ ...cards.tiny, sessionId: "set aside" }] };
  const shown = (shelf?: string[]) => shelfOf({ ...app, shelf }).map(({ id }) => id);

  test("follows the back end's shelf, and orders one itself where there is none", () => {
    expect(shown(["read", "gone", "asks"])).toEqual(["read", "asks"]);
    expect(shown()).toEqual(["asks", "newer work", "older work", "set aside", "pinned"]);
  });

  test.each([
    [["asks", "newer work"], "Pelko: 1 agent needs you"],
    [["asks", "sub-agent"], "Pelko: 2 agents need you"],
    [["newer work", "older work", "read"], "Pelko: 2 agents working"],
    [["read"], "Pelko: nothing running"],
  ])("names %j", (shelf, label) => expect(shelfLabel(shelfOf({ ...app, shelf }))).toBe(label));

  test("is nudged only by the user's own agents' requests", () => {
    const deck = [
      cards.command,
      cards.question,
      cards.summary,
      { ...cards.risky, startedBy: "codex" as const },
    ];
    expect(waitingRequests({ ...app, deck })).toBe(2);
  });

  // A finished or resting chat whose card still asks something, as a notice or a failed start does,
  // needs the user on the tab as in the sidebar; one whose card only reports stays finished.
  test("shows each chat in the state that the sidebar shows it in", () => {
    const live = {
      sessions: [
        session("failed", "finished", 1),
        session("notice", "idle", 2),
        session("reported", "finished", 3),
        session("waits", "working", 4),
      ],
      deck: [
        { ...cards.confirm, sessionId: "failed" },
        { ...cards.summary, sessionId: "reported" },
        { ...cards.command, sessionId: "waits" },
      ],
      skipped: [
        { ...cards.tiny, sessionId: "notice", primary: { label: "Reply", needsNote: true } },
      ],
    };
    const tab = shelfOf({ ...live, shelf: ["failed", "notice", "waits", "reported"] });
    const states = (rows: { id: string; state: string }[]) =>
      Object.fromEntries(rows.map(({ id, state }) => [id, state]));
    expect(states(tab)).toEqual(states(liveRows(live)));
    expect(states(tab)).toEqual({
      failed: "needs_you",
      notice: "needs_you",
      reported: "finished",
      waits: "needs_you",
    });
    expect(shelfLabel(tab)).toBe("Pelko: 3 agents need you");
    expect(shelfOf(live).map(({ id }) => id)).toEqual(["failed", "notice", "waits", "reported"]);
  });
});

describe("the pop-out", () => {
  function start(shownByHand: boolean) {
    vi.mocked(hidePopout).mockClear();
    PopoutStore.setState({ phase: "open", shownByHand });
  }

  test("is hidden once for a closing, and not by one that an opening overtook", () => {
    start(false);
    beginClosing();
    openPanel();
    finishClosing();
    expect(hidePopout).not.toHaveBeenCalled();

    beginClosing();
    finishClosing();
    finishClosing();
    beginClosing();
    expect(PopoutStore.getState().phase).toBe("closed");
    expect(hidePopout).toHaveBeenCalledOnce();
  });

  test("after a forced show closes at once, and reloads unless that would lose a note", async () => {
    await startPage([cards.question]);
    const reload = vi.fn();
    vi.stubGlobal("location", { reload });
    onTestFinished(() => void vi.unstubAllGlobals());
    start(true);
    setNote("By API key");
    beginClosing();
    expect(hidePopout).toHaveBeenCalledOnce();

    resetPanel();
    expect(reload).not.toHaveBeenCalled();
    setNote("");
    resetPanel();
    expect(reload).toHaveBeenCalledOnce();
  });

  test.each([
    ["1", "none", true],
    ["0.95", "matrix(0.995, 0, 0, 0.995, -1.5, 0)", true],
    ["1", "matrix3d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1)", true],
    ["0", "none", false],
    ["1", "matrix(0.96, 0, 0, 0.96, 0, 0)", false],
    ["1", "matrix3d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 28, 0, 0, 1)", false],
    ["1", "", false],
  ])("with opacity %s and transform %j has landed: %s", (opacity, transform, landed) =>
    expect(hasLanded(opacity, transform)).toBe(landed),
  );
});

describe("the outline that a panel is cut to without a compositor", () => {
  test("keeps a rounded box's corners out, row by row, and its straight middle as one rectangle", () => {
    const radius = 8;
    const box = { x: 10.4, y: 20, width: 100, height: 60 };
    const rows = roundedOutline(box, {
      topLeft: radius,
      topRight: radius,
      bottomRight: radius,
      bottomLeft: radius,
    });
    // A pixel that the outline only touches is still in it.
    const middle = rows.reduce((tallest, row) => (row.h > tallest.h ? row : tallest));
    expect(middle).toMatchObject({ x: 10, w: 101 });
    expect(middle.y).toBeLessThanOrEqual(20 + radius);
    expect(middle.h).toBeGreaterThanOrEqual(60 - 2 * radius);
    expect(rows.reduce((height, { h }) => height + h, 0)).toBe(60);
    expect(rows[0]).toMatchObject({ y: 20, h: 1 });
    expect(rows[0]!.x).toBeGreaterThan(10 + radius / 4);
    // Top and bottom mirror each other, and no row reaches beyond the box.
    expect(rows.map(({ x, w }) => [x, w])).toEqual(rows.map(({ x, w }) => [x, w]).reverse());
    expect(rows.every(({ x, w }) => x >= 10 && x + w <= 111)).toBe(true);
  });

  test("joins alike rows and leaves out those without a span", () => {
    const spans = [[0, 4], [0, 4], null, [1.5, 4], [1.5, 4.2]] as const;
    expect(rowsOf(0, spans.length, (y) => spans[Math.floor(y)]!)).toEqual([
      { x: 0, y: 0, w: 4, h: 2 },
      { x: 1, y: 3, w: 3, h: 1 },
      { x: 1, y: 4, w: 4, h: 1 },
    ]);
  });
});
