/** Whether the deck shows alone, without the sidebar, as it does while set-up is pending. */
import { useEffect, useState } from "react";
import { isSetup, isSetupPending } from "../deck/cards";
import { AppStore, type AppStoreState, useApp } from "./appStore";

type Snapshot = Pick<AppStoreState, "app">;

/** As the deck comes on screen: alone until the first snapshot, and while set-up is pending. */
export const deckAloneNow = ({ app }: Snapshot) => !app || isSetupPending(app);

/**
 * Right after the user's own answer, undo or upload: alone while a set-up card is left. Set-up
 * counts as done only once the last answer's undo time is over, which is not waited for.
 */
export const deckAloneAfterAction = ({ app }: Snapshot) =>
  !app || [...app.deck, ...app.skipped].some(isSetup);

/**
 * Follows set-up as the deck comes on screen, with the first snapshot and with what the user does
 * on the deck. A snapshot that comes in by itself in between, as when set-up counts as done a few
 * seconds after its last card, leaves the layout as it is, so that nothing moves under the pointer.
 */
export function useDeckAlone(): boolean {
  const now = useApp(deckAloneNow);
  const hasSnapshot = useApp(({ app }) => app !== null);
  const [held, setHeld] = useState<boolean>();
  if (hasSnapshot && held === undefined) setHeld(now);
  useEffect(
    () =>
      AppStore.subscribe((state, before) => {
        // The store is busy from the user's answer until its snapshot is in.
        if (state.busy || before.busy) setHeld(deckAloneAfterAction(state));
      }),
    [],
  );
  return held ?? now;
}
