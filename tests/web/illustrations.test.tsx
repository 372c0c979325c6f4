import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import { standInForShell } from "../../app/web/src/backend/shell";
import { setupCards } from "../../app/web/src/sample/cards";
import { SetupIllustration } from "../../app/web/src/setup/SetupCard";
import { setupCardIds } from "../../app/web/src/setup/steps";

test.each([true, false])(
  "where Pelko lives is drawn in a tray only where there is one: %s",
  (tray) => {
    standInForShell({
      capabilities: { tray },
      invoke: () => Promise.reject("no back end"),
      listen: () => () => {},
      channel: () => null,
    });
    const card = setupCards("mac", []).find(({ id }) => id === setupCardIds.close)!;
    const sketch = renderToStaticMarkup(<SetupIllustration card={card} />);
    expect(sketch.includes("09:41")).toBe(tray);
    expect(sketch.includes("Pelko")).toBe(!tray);
  },
);
