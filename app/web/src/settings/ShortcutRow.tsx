import { useEffect, useState } from "react";
import { swallow } from "../lib/dom";
import { useWindowEvent } from "../lib/hooks";
import { Button, Buttons, Kbd } from "../ui/Button";
import { Banner } from "../ui/notes";
import { useOverlay } from "../ui/overlays";
import { SwitchRow } from "../ui/Panel";
import { keysText } from "../lib/keys";
import { defaultShortcut, shortcutOf } from "./shortcut";
import styles from "./settings.module.css";
import { followShortcutStatus, type ShortcutStatus } from "./shortcutStatus";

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
  const [status, setStatus] = useState<ShortcutStatus>();
  const records = recording && shortcut !== "";
  useEffect(() => {
    const following = followShortcutStatus(setStatus);
    // The user may come back from the desktop's own keyboard settings.
    addEventListener("focus", following.read);
    return () => {
      removeEventListener("focus", following.read);
      following.stop();
    };
  }, [shortcut]);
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
      {shortcut && status?.text && (
        <Banner tone={routeTone[status.route ?? "keys"]}>
          {/* The command, for the user to copy into the desktop's settings. */}
          <span className="select-text">{withWholeOptions(status.text)}</span>
        </Banner>
      )}
    </SwitchRow>
  );
}

/**
 * The text, with each option of a command in it, as `--popout`, kept on one line: a line that
 * breaks between its dashes reads as another command.
 */
function withWholeOptions(text: string) {
  return text.split(/(--\S+)/).map((part, index) =>
    index % 2 ? (
      <span key={index} className={styles.option}>
        {part}
      </span>
    ) : (
      part
    ),
  );
}
