import { useState } from "react";
import { bridge } from "../backend/bridge";
import { can } from "../backend/shell";
import type { Settings, SetupDestination } from "../backend/records";
import { useAction } from "../lib/hooks";
import { navigate, routeQuery, useRoute } from "../lib/router";
import { DestinationChoice, destinationQuestion, finishPhoneOnly } from "../setup/destination";
import { Button, Buttons } from "../ui/Button";
import { ErrorLine, Hint } from "../ui/notes";
import { Panel, PanelRow } from "../ui/Panel";

async function showCardsHere(): Promise<void> {
  const { settings } = await bridge.getState();
  await bridge.changeSettings(settings, { edgeTab: true });
}

/** For a computer with a paired phone. */
export function WhereCardsAppear({ settings }: { settings: Settings }) {
  const current = !settings.edgeTab && !settings.notifications ? "phone" : "both";
  const [chosen, setChosen] = useState<SetupDestination>();
  const { busy, error, run } = useAction();
  const asked = routeQuery(useRoute()).has("cards");
  const value = chosen ?? current;
  const phoneOnly = value === "phone";
  // Without a tray nothing could bring a closed window back.
  const closesWindow = phoneOnly && can("tray");
  const save = () =>
    run(phoneOnly ? () => finishPhoneOnly().then(() => navigate("/")) : showCardsHere);
  return (
    <Panel>
      <PanelRow title={destinationQuestion}>
        <DestinationChoice
          value={value}
          hasPhone
          autoFocus={asked}
          disabled={busy}
          onChange={setChosen}
        />
        {(phoneOnly || value !== current) && (
          <Buttons>
            <Button variant="primary" disabled={busy} onClick={save}>
              {busy ? "Saving…" : closesWindow ? "Save and close window" : "Save settings"}
            </Button>
            <Hint>
              {!phoneOnly
                ? "This turns the edge tab back on. Notifications stay off."
                : closesWindow
                  ? "You can reopen the deck from the tray."
                  : "The window stays open, since this desktop has no tray."}
            </Hint>
          </Buttons>
        )}
        <ErrorLine>{error}</ErrorLine>
      </PanelRow>
    </Panel>
  );
}
