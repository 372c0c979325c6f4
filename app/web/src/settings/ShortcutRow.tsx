import { useState } from "react";
import { bridge } from "../backend/bridge";
import { shortcutRoute } from "../backend/shell";
import { swallow } from "../lib/dom";
import { useLoaded, useWindowEvent } from "../lib/hooks";
import { Button, Buttons, Kbd } from "../ui/Button";
import { Banner } from "../ui/notes";
import { useOverlay } from "../ui/overlays";
import { SwitchRow } from "../ui/Panel";
import { keysText } from "../lib/keys";
import { defaultShortcut, shortcutOf } from "./shortcut";

/** Where the desktop keeps the keys, what it says of them is news rather than a fault. */
const routeTone = {
  keys: "needs_you",
  portal: "idle",
  desktopSettings: "idle",
  command: "needs_you",
} as const;

export function ShortcutRow({
  shortcut,
  onChange,
}: {
  shortcut: string;
  onChange: (shortcut: string) => void;
}) {
  const [recording, setRecording] = useState(false);
  const problem = useLoaded(bridge.shortcutStatus, [shortcut]);
  const records = recording && shortcut !== "";
  useWindowEvent("focus", () => void problem.reload());
  useOverlay(() => setRecording(false), records);
  useWindowEvent(
    "keydown",
    (event) => {
      const pressed = event.key !== "Escape" && shortcutOf(event);
      if (!pressed) return;
      swallow(event);
      setRecording(false);
      onChange(pressed);
    },
    { capture: true, enabled: records },
  );

  return (
    <SwitchRow
      title="Open the pop-out from anywhere"
      note="The top card, over whatever you are doing. Enter answers, Esc closes."
      on={shortcut !== ""}
      onChange={(on) => onChange(on ? defaultShortcut : "")}
    >
      {shortcut && (
        <Buttons>
          {records ? (
            <span role="status">Press the new keys, or Esc to keep it.</span>
          ) : (
            <Buttons role="img" aria-label={keysText(shortcut)}>
              <Kbd>{keysText(shortcut)}</Kbd>
            </Buttons>
          )}
          <Button size="small" onClick={() => setRecording(!records)}>
            {records ? "Cancel" : "Change"}
          </Button>
        </Buttons>
      )}
      {shortcut && problem.data && (
        <Banner tone={routeTone[shortcutRoute() ?? "keys"]}>
          {/* The command, for the user to copy into the desktop's settings. */}
          <span className="select-text">{problem.data}</span>
        </Banner>
      )}
    </SwitchRow>
  );
}
