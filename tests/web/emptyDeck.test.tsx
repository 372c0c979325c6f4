import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import { EmptyDeck } from "../../app/web/src/deck/EmptyDeck";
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
