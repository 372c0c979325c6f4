import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import { standInForShell } from "../../app/web/src/backend/shell";
import { setupCards } from "../../app/web/src/sample/cards";
import { SetupIllustration } from "../../app/web/src/setup/SetupCard";
import { setupCardIds } from "../../app/web/src/setup/steps";

test("a set-up card draws Pelko in a tray only where the shell has one", () => {
  for (const tray of [true, false]) {
    standInForShell({
      capabilities: { tray },
      invoke: () => Promise.reject("no back end"),
      listen: () => () => {},
      channel: () => null,
    });
    const card = setupCards("mac", []).find((each) => each.id === setupCardIds.close)!;
    const shown = renderToStaticMarkup(<SetupIllustration card={card} />);
    expect({ tray, clock: shown.includes("09:41"), window: shown.includes("Pelko") }).toEqual({
      tray,
      clock: tray,
      window: !tray,
    });
  }
});
