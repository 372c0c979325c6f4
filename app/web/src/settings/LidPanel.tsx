import { Laptop, Lock, Plug } from "lucide-react";
import { useState } from "react";
import { bridge } from "../backend/bridge";
import { useAction, useInterval, useLoaded, useWindowEvent } from "../lib/hooks";
import { keysText } from "../lib/keys";
import { counted } from "../lib/words";
import { Button, Buttons } from "../ui/Button";
import { Segmented, Switch } from "../ui/fields";
import { Tag } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import { Panel, PanelRow } from "../ui/Panel";
import { lidStatusText } from "./lidStatus";
import styles from "./settings.module.css";

const pollMs = 3000;
const title = "Keep this computer awake with the lid closed";
const timeLimits = [1, 2, 4, 8, 0].map((hours) => ({
  value: hours,
  label: hours === 0 ? "Unlimited" : counted(hours, "hour"),
}));
const steps = [
  { icon: Plug, name: "Plug in", note: "Leave it on a desk" },
  { icon: Lock, name: "Lock the screen", note: keysText("Super+KeyL") },
  { icon: Laptop, name: "Close the lid", note: "2–90 seconds later" },
];

export function LidPanel() {
  const status = useLoaded(() => bridge.lidSettings("status"));
  const changing = useAction(() => "Couldn’t update the sleep setting. Try again.");
  const [asking, setAsking] = useState(false);
  const poll = () => document.hidden || changing.busy || status.reload();
  useInterval(poll, pollMs);
  useWindowEvent("focus", poll);

  const lid = status.data;
  if (lid === null || (!lid && !status.error)) return null;
  const change = (...request: Parameters<typeof bridge.lidSettings>) => {
    setAsking(false);
    void changing.run(() => bridge.lidSettings(...request).then(status.set));
  };
  const offered = lid !== undefined && lid.phase !== "unavailable" && lid.phase !== "unsupported";
  const usable = offered && lid.phase !== "approval";
  const toggle = (on: boolean) =>
    !on ? change("disable") : lid?.phase === "off" ? change("enable") : setAsking(true);
  return (
    <Panel>
      <PanelRow
        title={title}
        note="Use Pelko from your phone while this computer is locked and plugged in."
        controls={
          usable && (
            <Switch label={title} on={lid.enabled} disabled={changing.busy} onChange={toggle} />
          )
        }
      >
        {asking && (
          <div
            className={styles.question}
            role="alertdialog"
            aria-label="Allow Pelko to manage sleep?"
          >
            <strong>Allow Pelko to manage sleep?</strong>
            <Hint>
              The system will ask an administrator to approve a helper. It temporarily changes sleep
              settings for the whole computer, only after you lock the screen.
            </Hint>
            <Hint>
              Pelko restores normal sleep when you unlock, unplug, quit Pelko or reach the time
              limit.
            </Hint>
            <Buttons align="end">
              <Button variant="quiet" autoFocus onClick={() => setAsking(false)}>
                Cancel
              </Button>
              <Button variant="primary" onClick={() => change("enable")}>
                Continue
              </Button>
            </Buttons>
          </div>
        )}
        {usable && (
          <ol className={styles.steps}>
            {steps.map(({ icon: Icon, name, note }) => (
              <li key={name}>
                <Icon className="muted" />
                <div>
                  {name}
                  <Hint>{note}</Hint>
                </div>
              </li>
            ))}
          </ol>
        )}
        {usable && lid.enabled && (
          <div className={styles.spread}>
            <span aria-hidden>Time limit</span>
            <Segmented
              label="Time limit"
              value={lid.hours}
              choices={timeLimits}
              onChange={(hours) => change("limit", hours)}
            />
          </div>
        )}
        {lid && (
          <div className={styles.spread}>
            {lid.phase === "registrationFailed" ? (
              <ErrorLine>{lidStatusText(lid)}</ErrorLine>
            ) : (
              <Hint role="status">{lidStatusText(lid)}</Hint>
            )}
            {offered && <Tag>{lid.powered ? "Plugged in" : "On battery"}</Tag>}
          </div>
        )}
        {lid?.phase === "approval" && (
          <Buttons align="end">
            <Button variant="quiet" onClick={() => change("disable")}>
              Cancel
            </Button>
            <Button onClick={() => change("enable")}>Approve the helper</Button>
          </Buttons>
        )}
        <ErrorLine>
          {changing.error || (status.error && "Couldn’t check the sleep helper. Try again.")}
        </ErrorLine>
      </PanelRow>
    </Panel>
  );
}
