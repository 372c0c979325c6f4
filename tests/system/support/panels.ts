/**
 * Waiting on the edge tab and the popout of a window under a compositor of the test's own, where
 * the test sees only what the compositor and Pelko's log show of them:
 *
 *   const opened = untilOpeningLogged(window);   // before what opens the popout
 *   await clickTheTabUntilOpen(pointer, window, () => pressesBelowTheTab());
 *   await opened;                                // a second on, a press outside closes it
 */
import { until } from "./wait";
import type { SessionPointer } from "./wayland";
import type { AppWindow, Display } from "./window";

/**
 * Waits for the diagnostic line of the popout's next opening, which Pelko writes a second after it.
 * By then a press outside no longer counts as one meant for what was there before the popout.
 */
export async function untilOpeningLogged(window: AppWindow<Display>): Promise<string> {
  const before = window.driver.stderr.length;
  return until(
    "the opening's line",
    () => window.driver.stderr.slice(before).match(/popout shell open: .*/)?.[0],
  );
}

/**
 * Clicks the edge tab, where the pointer is, until the popout opens. The tab takes clicks only once
 * its page has said where it is; until then what lies below does, whose count of presses there
 * `pressesBelow` gives. Each click is seen to land before the next, as a second click on the tab
 * would close the popout again.
 */
export async function clickTheTabUntilOpen(
  pointer: SessionPointer,
  window: AppWindow<Display>,
  pressesBelow: () => number | Promise<number>,
): Promise<void> {
  await until("the popout that a click on the tab opens", async () => {
    const before = await pressesBelow();
    await pointer.click();
    const landed = await until("the click on the tab to land", async () => {
      if (await window.invoke("popout_is_open")) return "on the tab";
      return (await pressesBelow()) > before && "below";
    });
    return landed === "on the tab";
  });
}
