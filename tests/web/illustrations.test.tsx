import type { ComponentType } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import { standInForShell } from "../../app/web/src/backend/shell";
import type { Card } from "../../app/web/src/backend/records";
import { setupCards } from "../../app/web/src/sample/cards";
import { SetupHint, SetupIllustration } from "../../app/web/src/setup/SetupCard";
import { setupCardIds } from "../../app/web/src/setup/steps";

// Where Pelko lives is drawn in a tray only where there is one, and the notification step
// promises a first one only where the desktop can show it.
test.each([
  ["tray", setupCardIds.close, SetupIllustration, "09:41", "Pelko"],
  [
    "notifications",
    setupCardIds.notify,
    SetupHint,
    "A first one comes now.",
    "This desktop has no notification service",
  ],
] as [string, string, ComponentType<{ card: Card }>, string, string][])(
  "a set-up card tells whether the shell has %s",
  (capability, id, Shown, withIt, without) => {
    for (const has of [true, false]) {
      standInForShell({
        capabilities: { [capability]: has },
        invoke: () => Promise.reject("no back end"),
        listen: () => () => {},
        channel: () => null,
      });
      const card = setupCards("mac", []).find((each) => each.id === id)!;
      const shown = renderToStaticMarkup(<Shown card={card} />);
      expect({ has, withIt: shown.includes(withIt), without: shown.includes(without) }).toEqual({
        has,
        withIt: has,
        without: !has,
      });
    }
  },
);
