/** The settings of remote access: its switch, the account's devices, and leaving the account. */
import { Monitor, Smartphone } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { bridge } from "../backend/bridge";
import { backgroundError, friendlyError } from "../backend/errors";
import type { RemoteStatus, Settings } from "../backend/records";
import { devicesRoute } from "../frame/routes";
import { useAction } from "../lib/hooks";
import { useRoute } from "../lib/router";
import { Progress, SixWords } from "../remote/pieces";
import { useRemoteStatus } from "../remote/useRemoteStatus";
import { WhereCardsAppear } from "../settings/WhereCardsAppear";
import { withoutRelay } from "../setup/destination";
import { writeRemoteEnabled } from "../setup/pairing";
import { JoinHint } from "../setup/SetupCard";
import { pairedPhones } from "../setup/steps";
import { Button } from "../ui/Button";
import { Switch } from "../ui/fields";
import { StateDot, type Tone } from "../ui/marks";
import { Banner, ErrorLine, Hint } from "../ui/notes";
import { Panel, PanelRow, Section } from "../ui/Panel";
import { type Account, accountOf, isConnected, isOn } from "./account";
import { AddComputer } from "./AddComputer";
import { DeviceRow } from "./DeviceRow";
import styles from "./devices.module.css";
import { PairPhone } from "./PairPhone";
import { Step } from "./Step";

const switchTitle = "Use Pelko on other devices";

const states: Record<RemoteStatus["state"], [text: string, tone: Tone]> = {
  connected: ["Connected", "finished"],
  connecting: ["Connecting…", "working"],
  reconnecting: ["Reconnecting…", "working"],
  revoked: ["Removed from account", "danger"],
  error: ["Could not connect", "danger"],
  off: ["Off", "idle"],
};

/**
 * Whether remote access can be switched from here, and what its row says while it is off. Without
 * a relay no other device could connect, so it is not offered, as in the first run; once on, it
 * can always be switched off.
 */
export function switchOffer(on: boolean, { relay }: Pick<RemoteStatus, "relay">) {
  if (!on && !relay) return { enabled: false, note: withoutRelay };
  return {
    enabled: true,
    note: "Turn on to add a phone or computer. Your cards are end-to-end encrypted.",
  };
}

/** What is open in the section; only one thing ever is. */
type Task = { kind: "phone" | "leave" } | { kind: "computer"; account: Account };

export function DevicesSection({ settings }: { settings: Settings }) {
  const { data: status, error, set: setStatus, reload } = useRemoteStatus();
  return (
    <Section title="Phones and computers">
      {status ? (
        <RemoteAccess settings={settings} status={status} onStatus={setStatus} />
      ) : (
        <Panel>
          <PanelRow
            title={switchTitle}
            note={error ? undefined : "Checking…"}
            controls={error && <Button onClick={() => reload()}>Try again</Button>}
          >
            <ErrorLine>{error}</ErrorLine>
          </PanelRow>
        </Panel>
      )}
    </Section>
  );
}

interface AccessProps {
  settings: Settings;
  status: RemoteStatus;
  onStatus: (status: RemoteStatus) => void;
}

function RemoteAccess({ settings, status, onStatus }: AccessProps) {
  const on = settings.remoteEnabled;
  const [task, setTask] = useState<Task>();
  const [leftNote, setLeftNote] = useState("");
  const switching = useAction(friendlyError);
  const leaving = useAction(friendlyError);
  const arrival = useScrollOnArrival();
  if (task && (!on || (task.kind === "computer" && !isOn(task.account, status))))
    setTask(undefined);

  const flip = (remoteEnabled: boolean) => {
    setLeftNote("");
    leaving.clear();
    void switching.run(() => writeRemoteEnabled(remoteEnabled));
  };
  const leave = () =>
    leaving.run(async () => {
      const left = await bridge.remoteLeaveAccount();
      onStatus(left.status);
      setTask(undefined);
      setLeftNote(left.warning || "This computer left the account.");
    });
  const offer = switchOffer(on, status);
  const switchControl = (
    <Switch label={switchTitle} on={on} disabled={!offer.enabled} onChange={flip} />
  );

  if (!on) {
    const problem = leaving.error || status.error;
    return (
      <>
        <Panel ref={arrival}>
          <PanelRow title={switchTitle} note={offer.note} controls={switchControl}>
            <ErrorLine>{switching.error}</ErrorLine>
          </PanelRow>
          {(problem || leaving.busy) && (
            <PanelRow
              title="This computer didn’t finish leaving the account"
              controls={
                <Button disabled={leaving.busy} onClick={leave}>
                  {leaving.busy ? "Leaving…" : "Try again"}
                </Button>
              }
            >
              <ErrorLine>{problem}</ErrorLine>
            </PanelRow>
          )}
        </Panel>
        {leftNote && <Banner>{leftNote}</Banner>}
        <JoinHint />
      </>
    );
  }

  const [stateText, tone] = states[status.state];
  const canLeave = (status.accountId || status.state === "revoked") && task?.kind !== "computer";
  return (
    <>
      <Panel>
        <PanelRow
          title={switchTitle}
          note={
            <span role="status" className={styles.state}>
              <StateDot state={tone} />
              {stateText}
            </span>
          }
          controls={switchControl}
        >
          <ErrorLine>
            {switching.error || (status.error && backgroundError(status.error))}
          </ErrorLine>
        </PanelRow>
      </Panel>
      {settings.setupDone &&
        pairedPhones(status).length > 0 &&
        (!task || task.kind === "leave") && <WhereCardsAppear settings={settings} />}
      <Panel ref={arrival}>
        <Devices {...{ status, task, onStatus }} resting={leaving.busy} onTask={setTask} />
      </Panel>
      {canLeave && (
        <Panel>
          <PanelRow
            title="Leave this account"
            note="So this computer can join another account or start over."
            controls={
              task?.kind !== "leave" && (
                <Button onClick={() => setTask({ kind: "leave" })}>Leave…</Button>
              )
            }
          >
            {task?.kind === "leave" && (
              <Step
                main={{
                  label: leaving.busy ? "Leaving…" : "Leave",
                  danger: true,
                  disabled: leaving.busy,
                  run: leave,
                }}
                others={[
                  { label: "Cancel", disabled: leaving.busy, run: () => setTask(undefined) },
                ]}
                error={leaving.error}
                onEscape={() => setTask(undefined)}
              >
                <p>
                  {`Your phones and other computers on it stop seeing this computer, and “${switchTitle}” turns off. You can't undo this.`}
                </p>
              </Step>
            )}
          </PanelRow>
        </Panel>
      )}
    </>
  );
}

/** Returns the ref of the element that the route to the devices scrolls to. */
function useScrollOnArrival() {
  const target = useRef<HTMLDivElement>(null);
  const asked = useRoute() === devicesRoute;
  useEffect(() => {
    const page = target.current?.closest("section")?.parentElement;
    if (!asked || !page) return;
    // The sections above are still loading, so it is held in view until the user takes over.
    const growth = new ResizeObserver(() => target.current?.scrollIntoView({ block: "start" }));
    growth.observe(page);
    const holding = new AbortController();
    const release = () => {
      growth.disconnect();
      holding.abort();
    };
    for (const type of ["wheel", "pointerdown", "keydown"])
      addEventListener(type, release, { capture: true, signal: holding.signal });
    return release;
  }, [asked]);
  return target;
}

interface DevicesProps extends Pick<AccessProps, "status" | "onStatus"> {
  task: Task | undefined;
  /** The account is being left. */
  resting: boolean;
  onTask: (task: Task | undefined) => void;
}

function Devices({ status, task, resting, onStatus, onTask }: DevicesProps) {
  const account = accountOf(status);
  const close = () => onTask(undefined);
  const canAdd = account !== undefined && !resting;
  const isAdding = task !== undefined && task.kind !== "leave";
  const isConnecting = status.state === "connecting" || status.state === "reconnecting";
  return (
    <>
      <PanelRow
        className={styles.wraps}
        title="Devices"
        note="Only devices you approve can read your cards."
        controls={
          !isAdding && (
            <>
              <Button
                icon={Monitor}
                disabled={!canAdd}
                onClick={() => account && onTask({ kind: "computer", account })}
              >
                Add a computer
              </Button>
              <Button
                icon={Smartphone}
                disabled={!canAdd}
                onClick={() => onTask({ kind: "phone" })}
              >
                Add a phone
              </Button>
            </>
          )
        }
      />
      {isAdding && (
        <div className={styles.task}>
          {task.kind === "computer" ? (
            <AddComputer
              account={task.account}
              connected={isConnected(status)}
              onStatus={onStatus}
              onClose={close}
            />
          ) : (
            <PairPhone onStatus={onStatus} onClose={close} />
          )}
        </div>
      )}
      {status.devices.map((device) => (
        <DeviceRow
          key={device.deviceId}
          device={device}
          accountId={status.accountId}
          onStatus={onStatus}
        />
      ))}
      {status.devices.length === 0 && (
        <div className={styles.empty}>
          {isConnecting ? (
            <Progress>Connecting to load your devices…</Progress>
          ) : (
            <Hint>No devices in this account.</Hint>
          )}
        </div>
      )}
      {status.accountFingerprint && (
        <PanelRow
          title="Account words"
          note="A computer joining this account shows these too. Let it join only if they match."
        >
          <SixWords words={status.accountFingerprint} label="Account words" />
        </PanelRow>
      )}
    </>
  );
}
