import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import { standInForShell } from "../../app/web/src/backend/shell";
import { setupCards } from "../../app/web/src/sample/cards";
import { SetupHint, SetupIllustration } from "../../app/web/src/setup/SetupCard";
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

test.each([true, false])(
  "the notification step promises a first one only where the desktop can show it: %s",
  (notifications) => {
    standInForShell({
      capabilities: { notifications },
      invoke: () => Promise.reject("no back end"),
      listen: () => () => {},
      channel: () => null,
    });
    const card = setupCards("mac", []).find(({ id }) => id === setupCardIds.notify)!;
    const hint = renderToStaticMarkup(<SetupHint card={card} />);
    expect(hint.includes("A first one comes now.")).toBe(notifications);
    expect(hint.includes("This desktop has no notification service")).toBe(!notifications);
  },
);
