import { renderToStaticMarkup } from "react-dom/server";
import { expect, test, vi } from "vitest";
import { main } from "../../app/web/src/deck/answering";
import { EmptyDeck } from "../../app/web/src/deck/EmptyDeck";
import { focusCard, setNote } from "../../app/web/src/deck/editing";
import { AppStore, showNotice } from "../../app/web/src/frame/appStore";
import { ToastSlot } from "../../app/web/src/frame/ToastSlot";
import { PopoutEmpty } from "../../app/web/src/panels/PopoutEmpty";
import { chat } from "../../app/web/src/sample/chats";
import { sampleCards } from "../../app/web/src/sample/cards";
import { settle, startPage, state } from "./support";

test.each([
  ["nothing set aside", false],
  ["a card set aside", true],
])(
  "the deck and the popout without a card name a chat that waits in its own terminal, with %s",
  async (_, setAside) => {
    const page = await startPage("empty");
    page.world.sessions = [
      chat("t", "claude", "api", "Fix it", "needs_you", 1, { waitsIn: "terminal" }),
    ];
    page.world.skipped = setAside ? [sampleCards.command] : [];
    page.publish();
    await settle();

    const app = state().app!;
    for (const shown of [<EmptyDeck app={app} />, <PopoutEmpty app={app} />]) {
      const text = renderToStaticMarkup(shown);
      expect(text).toContain("Claude Code in api waits for you in its own terminal.");
      expect(text).not.toContain("All clear.");
    }
  },
);

// A chat at work whose set-aside card still asks the user needs them, in the sidebar as on the edge
// tab, so neither empty deck counts it among the agents at work; one whose card only reports does.
test("the deck and the popout without a card count as working only the chats that the sidebar does", async () => {
  await startPage("empty");
  await settle();
  const app = {
    ...state().app!,
    sessions: [
      chat("asks", "codex", "api", "Fix it", "working", 1),
      chat("reports", "claude", "web", "Tidy it", "working", 2),
    ],
    skipped: [
      { ...sampleCards.tiny, sessionId: "asks", primary: { label: "Reply", needsNote: true } },
      { ...sampleCards.tiny, id: "reported", sessionId: "reports" },
    ],
  };
  expect(renderToStaticMarkup(<EmptyDeck app={app} />)).toContain("One agent is working.");
  expect(renderToStaticMarkup(<PopoutEmpty app={app} />)).toContain("1 agent working");
});

// Z takes the last answer back only while undo holds and the keys are the deck's; the footnote, and
// the toast's Undo, offer it only then. Here another window takes the card the user writes on,
// after an answer.
test.each([
  ["offers Z while undo holds", () => focusCard(), true],
  ["offers no Z while the keys pause over the card that left the user's typing", () => {}, false],
  [
    "offers no Z while a notice without Undo shows",
    () => {
      focusCard();
      showNotice("That session is gone.");
    },
    false,
  ],
])("the empty deck %s", async (_, then, offered) => {
  const page = await startPage([sampleCards.tiny, sampleCards.confirm]);
  expect(await main()).toBe("sent");
  setNote("only the build folder");
  page.world.deck = [];
  page.publish();
  await settle();
  expect(state()).toMatchObject({ keysPaused: true, app: { canUndo: true, deck: [] } });

  then();
  // A page drawn to markup reads the store's first state.
  vi.spyOn(AppStore, "getInitialState").mockReturnValue(state());
  const text = renderToStaticMarkup(<EmptyDeck app={state().app!} />);
  expect(text.includes("Undo the last one with Z.")).toBe(offered);
  for (const placement of ["top", "header"] as const) {
    const toast = renderToStaticMarkup(<ToastSlot placement={placement} />);
    expect(toast.includes("<kbd")).toBe(offered);
  }
});
