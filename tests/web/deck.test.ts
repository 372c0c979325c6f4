import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test, vi } from "vitest";
import type { Card } from "../../app/web/src/backend/records";
import {
  answerThread,
  main,
  pickIndex,
  secondary,
  skip,
  undo,
} from "../../app/web/src/deck/answering";
import { CardHeader } from "../../app/web/src/deck/card/CardHeader";
import { openCardLink, openCardUrl } from "../../app/web/src/deck/card/opening";
import { cutTitle } from "../../app/web/src/deck/cards";
import { freshDraft } from "../../app/web/src/deck/draft";
import { choosePlan, movingCard, pick, setFiles, setNote } from "../../app/web/src/deck/editing";
import { actionLabel, mainLabel } from "../../app/web/src/deck/labels";
import { returnTimes } from "../../app/web/src/deck/returnTimes";
import { dismissUnsentNote } from "../../app/web/src/deck/snapshots";
import { throwDirection, WheelSwipes } from "../../app/web/src/deck/swipe";
import { UnsentWords } from "../../app/web/src/deck/UnsentNote";
import { topCard } from "../../app/web/src/frame/appStore";
import { sampleCards as cards } from "../../app/web/src/sample/cards";
import { startPage, state } from "./support";

const omitting: Card = {
  ...cards.question,
  agent: "antigravity",
  multi: true,
  options: [
    { id: "a", label: "A" },
    { id: "b", label: "B" },
    { id: "agy-omit-field", label: "Leave out" },
  ],
};
const withReason: Card = {
  ...cards.tiny,
  secondary: [{ id: "redo", label: "Do it again", needsNote: true }],
};

describe("answering the top card", () => {
  test.each<[string, Card, () => unknown, object, string | undefined]>([
    ["allowing", cards.command, main, { action: "primary" }, "Sent: Allow once"],
    [
      "a note on a permission",
      cards.command,
      () => (setNote(" no "), main()),
      { action: "deny", note: "no" },
      "Denied",
    ],
    ["skipping a permission", cards.command, skip, { action: "deny" }, "Denied"],
    [
      "a secondary button",
      cards.command,
      () => secondary("session"),
      { action: "session" },
      "Sent: Allow for this session",
    ],
    [
      "a plan, by the button",
      cards.plan,
      () => (choosePlan(true), main(true)),
      { action: "approve_edits" },
      "Approved",
    ],
    [
      "a plan, by a key",
      cards.plan,
      () => (choosePlan(true), main()),
      { action: "primary" },
      "Sent: Approve",
    ],
    [
      "a picked option",
      cards.question,
      () => (pick("key"), pick("address"), main()),
      { action: "primary", optionIds: ["address"] },
      "Sent: IP address",
    ],
    [
      "putting off, without the note",
      cards.question,
      () => (setNote("x"), skip("2030-01-01T09:00:00Z")),
      { action: "skip", returnAt: "2030-01-01T09:00:00Z" },
      "Put off for later",
    ],
    ["a finished card", cards.summary, main, { action: "done" }, "Done"],
    ["a failed routine", cards.routineFailed, main, { action: "primary" }, "Sent: Try again"],
    [
      "digit 1 with a fixed text",
      cards.confirm,
      () => pickIndex(0),
      { action: "primary", note: "Yes, go ahead" },
      "Sent: Yes, go ahead",
    ],
    [
      "digit 2 with a fixed text",
      cards.confirm,
      () => pickIndex(1),
      { action: "primary", note: "No, not yet" },
      "Sent: No, not yet",
    ],
    [
      "the suggested choice",
      cards.choices,
      main,
      { action: "primary", optionIds: ["file"], note: "Use a list in the repository." },
      "Sent: Use a list in the repository.",
    ],
    [
      "some of the actions",
      cards.actions,
      main,
      {
        action: "primary",
        optionIds: ["images", "caches"],
        note: 'Yes: do "Unused container images" and "Old build caches". Skip "Database dumps" for now.',
      },
      "Sent: Delete 2 of 3 · 59.5 GB",
    ],
    [
      "a button that waits for its note",
      withReason,
      async () => (await secondary("redo"), setNote("slower"), main()),
      { action: "redo", note: "slower" },
      "Sent: slower",
    ],
    ["a brief", cards.brief, main, { action: "primary" }, undefined],
  ])("%s", async (_, card, act, answer, toast) => {
    const page = await startPage([card]);
    await act();
    expect(page.sent("answer")).toEqual([{ answer: { cardId: card.id, ...answer } }]);
    expect(state().toast?.text).toBe(toast);
  });

  test("a question without an answer opens the note, and complains the second time", async () => {
    const page = await startPage([cards.question]);
    expect(await main()).toBe("blocked");
    expect(state()).toMatchObject({ noteFocus: 1, ui: { noteOpen: true, noteError: false } });
    await main();
    expect(state().ui.noteError).toBe(true);
    expect(page.sent("answer")).toEqual([]);
  });

  test("a double press does not allow a risky command", async () => {
    await startPage([cards.command, cards.risky]);
    await main();
    expect([await main(), await secondary("always")]).toEqual(["none", "none"]);
    vi.advanceTimersByTime(260);
    expect(await main()).toBe("sent");
  });

  test("the card leaves at once, and an older snapshot does not bring it back", async () => {
    const page = await startPage([cards.command, cards.tiny]);
    const release = page.hold("answer");
    const answered = main();
    expect(topCard()?.id).toBe("tiny");
    page.world.answeredToday++;
    page.publish();
    expect([topCard()?.id, await main()]).toEqual(["tiny", "none"]);
    release();
    expect(await answered).toBe("sent");
  });

  test("a failed answer puts the card and its draft back, and says why", async () => {
    const page = await startPage([cards.question, cards.tiny]);
    page.fail("answer", "The disk is full.");
    pick("both");
    setNote("per minute");
    expect(await main()).toBe("blocked");
    expect(topCard()?.id).toBe("question");
    expect(state()).toMatchObject({
      busy: false,
      ui: { note: "per minute", picked: ["both"] },
      toast: { text: "The disk is full.", noUndo: true },
    });
  });

  // Another window answered the card first; its snapshot comes before the refusal, or after.
  test.each([true, false])(
    "an answer refused as its card changed keeps its note until the card is back (%s)",
    async (snapshotFirst) => {
      const page = await startPage([cards.question, cards.tiny]);
      const refuse = page.hold("answer", "This card changed. Review the latest version.");
      const answeredElsewhere = () => {
        page.world.deck = [cards.tiny];
        page.world.undo = () => {};
        page.publish();
      };
      setNote("per minute");
      const answered = main();
      if (snapshotFirst) answeredElsewhere();
      refuse();
      expect(await answered).toBe("blocked");
      if (!snapshotFirst) answeredElsewhere();
      expect(state()).toMatchObject({
        ui: { cardId: "tiny", note: "" },
        toast: { text: "This card changed. Review the latest version." },
      });

      // That window's answer is undone.
      page.world.deck = [cards.question, cards.tiny];
      page.publish();
      expect(state().ui).toMatchObject({ cardId: "question", note: "per minute" });
    },
  );

  test("undo brings the note back with the card", async () => {
    await startPage([cards.command, cards.tiny]);
    setNote("use staging");
    await main();
    await undo();
    expect(state().ui).toMatchObject({ cardId: "command", note: "use staging", noteOpen: true });
  });

  test("a card whose answer was taken back elsewhere comes back with its draft", async () => {
    const page = await startPage([cards.tiny]);
    page.world.deck = [{ ...cards.command, draft: "use staging" }, cards.tiny];
    page.publish();
    expect(state().ui).toMatchObject({ cardId: "command", note: "use staging", noteOpen: true });

    // Below the top it waits, and shows again once the card is back on top.
    page.world.deck = [cards.tiny, { ...cards.command, draft: "use staging" }];
    page.publish();
    expect(state().ui).toMatchObject({ cardId: "tiny", note: "" });
    page.world.deck = [{ ...cards.command, draft: "use staging" }];
    page.publish();
    expect(state().ui).toMatchObject({ cardId: "command", note: "use staging" });
  });

  test("files are saved and named under the note; a failed upload sends nothing", async () => {
    const page = await startPage([cards.command, cards.tiny]);
    const attach = () => setFiles([new File(["x"], "log.txt", { type: "text/plain" })]);
    setNote("see this");
    attach();
    await main();
    expect(page.sent("answer")).toMatchObject([
      {
        answer: {
          action: "deny",
          note: expect.stringMatching(/^see this\n\nAttached:\n- \/.*\/inbox\/checkout\/\w+\.\w+$/),
        },
      },
    ]);

    page.fail("save_reply_file", "Could not save the attachment.");
    attach();
    expect(await main()).toBe("blocked");
    expect(state().ui).toMatchObject({
      cardId: "tiny",
      fileError: "Could not save the attachment.",
      files: [expect.any(File)],
    });
  });
});

describe("a new snapshot", () => {
  test.each([
    [
      "pauses the keys when it takes the card from under the user's typing",
      cards.confirm,
      "hal",
      null,
      true,
    ],
    ["does not when that card's chat is being archived", cards.confirm, "hal", "checkout", false],
    ["pauses them for words in a reply's field", cards.openQuestion, "hal", null, true],
    [
      "does not for a reply's field that stands open untouched",
      cards.openQuestion,
      "",
      null,
      false,
    ],
  ])("%s", async (_, card, typed, archiving, keysPaused) => {
    const page = await startPage([card]);
    if (typed) setNote(typed);
    movingCard(archiving);
    page.world.deck = [cards.risky];
    page.publish();
    movingCard(null);
    expect(state()).toMatchObject({ keysPaused, ui: { cardId: "risky", note: "" } });
  });

  test("keeps what was typed on a card answered elsewhere on screen, until the user lets it go", async () => {
    const page = await startPage([cards.confirm, cards.tiny]);
    setNote("only in the build folder ");
    page.world.deck = [cards.risky, cards.tiny];
    page.publish();
    expect(state()).toMatchObject({
      unsentNote: { cardId: cards.confirm.id, text: "only in the build folder " },
      ui: { cardId: "risky", note: "" },
    });
    const drawn = renderToStaticMarkup(createElement(UnsentWords, state().unsentNote!));
    expect(drawn).toContain("That card was answered elsewhere, so what you typed was not sent.");
    expect(drawn).toContain("only in the build folder");
    // It stays through what comes next, and goes only when the user lets it go.
    page.world.deck = [cards.tiny];
    page.publish();
    expect(state().unsentNote).toMatchObject({ text: "only in the build folder " });
    dismissUnsentNote();
    expect(state().unsentNote).toBeNull();
  });

  test("shows a card's untouched draft once, as the core gives it back, and keeps what was typed over it", async () => {
    const drafted = { ...cards.confirm, draft: "only in the build folder" };
    for (const [typed, kept] of [
      ["", null],
      [" and the logs", "only in the build folder and the logs"],
    ] as const) {
      const page = await startPage([drafted, cards.tiny]);
      expect(state().ui).toMatchObject({ cardId: "confirm", note: drafted.draft });
      if (typed) setNote(drafted.draft + typed);
      page.world.deck = [cards.tiny];
      page.publish();
      expect(state().unsentNote?.text ?? null).toBe(kept);
      dismissUnsentNote();
    }
  });

  test.each([
    [
      "expired",
      "That card expired and went back to its own window, so what you typed was not sent.",
    ],
    ["sessionEnded", "That card's session ended, so what you typed was not sent."],
  ] as const)(
    "says why what was typed on a card that went for %s was not sent",
    async (why, said) => {
      const page = await startPage([cards.confirm, cards.tiny]);
      setNote("only in the build folder");
      page.world.deck = [cards.tiny];
      page.world.leftCards = [
        { cardId: "other", why: "sessionEnded" },
        { cardId: cards.confirm.id, why },
      ];
      page.publish();
      const unsent = state().unsentNote!;
      expect(unsent).toMatchObject({
        cardId: cards.confirm.id,
        text: "only in the build folder",
        why,
      });
      const drawn = renderToStaticMarkup(createElement(UnsentWords, unsent)).replaceAll(
        "&#x27;",
        "'",
      );
      expect(drawn).toContain(said);
      expect(drawn).not.toContain("answered elsewhere");
      expect(drawn).toContain("only in the build folder");
    },
  );

  test("says nothing of a card that the user answered in another window here, and gives the draft back if that answer is undone", async () => {
    const page = await startPage([cards.confirm, cards.tiny]);
    setNote("only in the build folder");
    page.world.deck = [cards.tiny];
    page.world.leftCards = [{ cardId: cards.confirm.id, why: "answeredInWindow" }];
    // The other window's answer waits out its time to be undone.
    page.world.undo = () => {};
    page.publish();
    expect(state()).toMatchObject({ unsentNote: null, ui: { cardId: "tiny", note: "" } });
    page.world.deck = [cards.confirm, cards.tiny];
    page.publish();
    expect(state().ui).toMatchObject({ cardId: "confirm", note: "only in the build folder" });
  });

  test("names the chat of the card that the words were typed on, and beside another card takes one line below it", async () => {
    const page = await startPage([cards.confirm, cards.risky]);
    setNote("only in the build folder");
    page.world.deck = [cards.risky];
    page.publish();
    const unsent = state().unsentNote!;
    const chat = page.world.sessions.find(({ id }) => id === cards.confirm.sessionId)!.title;
    expect(unsent).toMatchObject({ chat, sessionId: cards.confirm.sessionId });
    const folded = renderToStaticMarkup(createElement(UnsentWords, { ...unsent, folded: true }));
    expect(folded).toContain(`Not sent to “${chat}”:`);
    expect(folded).toContain("only in the build folder");
    expect(folded).toContain('title="Copy"');
    expect(folded).toContain("That card was answered elsewhere, so what you typed was not sent.");
  });

  test("says nothing of a card that merely moved down, and gives the draft back with it", async () => {
    const page = await startPage([cards.confirm, cards.tiny]);
    setNote("hal");
    page.world.deck = [cards.risky, cards.confirm];
    page.publish();
    expect(state().unsentNote).toBeNull();
    page.world.deck = [cards.confirm];
    page.publish();
    expect(state()).toMatchObject({ unsentNote: null, ui: { cardId: "confirm", note: "hal" } });
  });

  test("keeps the draft and unchanged records, and picks the defaults of choices that arrive", async () => {
    const page = await startPage([{ ...cards.choices, options: undefined }, cards.tiny]);
    const before = state().app!;
    setNote("keep me");
    page.world.deck[0] = cards.choices;
    page.publish();
    expect(state().ui).toMatchObject({ note: "keep me", picked: ["file"] });
    expect(state().app!.deck[1]).toBe(before.deck[1]);
    expect(state().app!.sessions).toBe(before.sessions);
  });
});

test("leaving a field out excludes the other options and the note", async () => {
  await startPage([omitting]);
  const after = (act: () => void) => (act(), state().ui.picked);
  expect(after(() => ["a", "b", "agy-omit-field"].forEach(pick))).toEqual(["agy-omit-field"]);
  expect(after(() => pick("b"))).toEqual(["b"]);
  expect(after(() => (pick("agy-omit-field"), setNote("x"), pick("agy-omit-field")))).toEqual([]);
});

test.each<[string, Card, Parameters<typeof answerThread>, string | undefined]>([
  ["a reply denies a permission", cards.command, [cards.command, "reply", [], "no"], "deny"],
  [
    "a reply answers a question",
    cards.question,
    [cards.question, "reply", [], "neither"],
    "primary",
  ],
  [
    "the command has changed",
    { ...cards.command, detail: cards.risky.detail },
    [cards.command, "primary"],
    undefined,
  ],
  ["allowing with a note", cards.command, [cards.command, "primary", [], "x"], undefined],
  ["edits approved without a plan", cards.command, [cards.command, "approve_edits"], undefined],
  ["two picks of one", cards.question, [cards.question, "primary", ["key", "both"]], undefined],
  ["an unknown option", cards.question, [cards.question, "primary", ["other"]], undefined],
])("from a chat: %s", async (_, held, answer, action) => {
  const page = await startPage([cards.tiny, held]);
  expect(await answerThread(...answer)).toBe(action ? "sent" : "blocked");
  expect(page.sent("answer")).toMatchObject(
    action ? [{ answer: { cardId: held.id, action } }] : [],
  );
});

describe("labels", () => {
  test.each([
    [["1 file", "2 Files"], "Do all 2 · 3 files"],
    [["0.5 h", "0.5 h"], "Do all 2 · 1 h"],
    [["0.1GiB", "0.2 GiB"], "Do all 2 · 0.3GiB"],
    [["5 %", "10%"], "Do all 2 · 15%"],
    [["1 GB", "1 MB"], "Do all 2"],
    [["1 GB", undefined], "Do all 2"],
  ])("amounts %j", (amounts, label) => {
    const actions = amounts.map((amount, at) => ({ id: `${at}`, label: "", on: true, amount }));
    expect(actionLabel({ ...cards.tiny, actions }, ["0", "1"])).toBe(label);
  });

  test.each([
    [cards.question, {}, "Reply"],
    [cards.question, { picked: ["key"] }, "Send: API key"],
    [cards.command, { note: "no" }, "Deny and send"],
    [cards.actions, { picked: [] }, "None of these"],
    [{ ...omitting, allowNote: false }, {}, "Pick options"],
    [
      { ...cards.confirm, primary: { label: "Yes, open the pull request", send: "Yes" } },
      {},
      "Send",
    ],
  ])("main button %#", (card, draft, label) =>
    expect(mainLabel(card, { ...freshDraft(card), ...draft })).toBe(label),
  );

  test.each([
    [{ title: "Pelko can't save right now", body: "Disk full." }, "Pelko"],
    [cards.brief, "Morning brief"],
    [cards.routineBrief, "Morning brief"],
  ])("a brief's header names who wrote it: %#", (fields, name) => {
    const card: Card = { ...cards.brief, rows: undefined, ...fields };
    const header = renderToStaticMarkup(createElement(CardHeader, { card }));
    expect(header).toContain(`>${name}<`);
    if (name === "Pelko") expect(header).not.toContain("Morning brief");
  });

  test("a long title is cut at a word and loses nothing", () => {
    expect(cutTitle("The limits are in place, with budgets", 26)).toEqual({
      head: "The limits are in place…",
      rest: "…with budgets",
    });
  });

  test.each([
    [16, true],
    [17, false],
  ])("this evening is offered at %i:30: %s", (hour, offered) => {
    expect(
      returnTimes(new Date(2030, 0, 1, hour, 30).getTime()).some(
        ({ label }) => label === "This evening",
      ),
    ).toBe(offered);
  });
});

describe("throwing", () => {
  test.each([
    [201, 0, "right"],
    [-60, -700, "left"],
    [30, 900, undefined],
    [150, 600, undefined],
    [60, -900, undefined],
  ])("%i px at %i px/s goes %s", (offset, speed, direction) => {
    expect(throwDirection(offset, speed, 200)).toBe(direction);
  });

  test("scrolling is left alone, and a swipe's momentum does not reach the next card", async () => {
    const swipes = new WheelSwipes();
    const release = vi.fn(async () => true);
    const roll = async (deltaX: number, deltaY: number, events: number) => {
      for (let sent = 0; sent < events; sent++) {
        swipes.take({ deltaX, deltaY, deltaMode: 0, timeStamp: performance.now() }, () => ({
          move() {},
          release,
        }));
        await vi.advanceTimersByTimeAsync(16);
      }
      await vi.advanceTimersByTimeAsync(100);
      return release.mock.calls.length;
    };
    expect([
      await roll(-10, 30, 5),
      await roll(-30, 0, 10),
      await roll(-30, 0, 60),
      await roll(-30, 0, 10),
    ]).toEqual([0, 1, 1, 2]);
  });
});

test("a card's link that nothing opens says why, as the chat's links do", async () => {
  const page = await startPage("empty");
  const cannot = "That could not be opened: no program on this computer opens it.";
  await openCardLink("c", "chip:1");
  expect(state().toast).toBeNull();
  page.fail("open_link", cannot);
  await openCardLink("c", "chip:1");
  expect(state().toast).toMatchObject({ text: cannot, noUndo: true });
  page.fail(
    "open_card_url",
    "The folder could not be opened: no program on this computer opens it.",
  );
  await openCardUrl("c", "https://example.com");
  expect(state().toast?.text).toBe(
    "The folder could not be opened: no program on this computer opens it.",
  );
});
