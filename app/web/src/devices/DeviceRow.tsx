import { type LucideIcon, Monitor, Pencil, Smartphone, Trash2 } from "lucide-react";
import { useState } from "react";
import { bridge } from "../backend/bridge";
import { friendlyError } from "../backend/errors";
import type { HostUpdate, RemoteDevice, RemoteStatus } from "../backend/records";
import { useAction } from "../lib/hooks";
import { defaultLocalName, givenName, hasUpdateWaiting, hostUpdateOf } from "../peers/peerDecks";
import { Progress } from "../remote/pieces";
import { Button } from "../ui/Button";
import { Labelled, TextField } from "../ui/fields";
import { IconMark, Tag } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import { PanelRow } from "../ui/Panel";
import {
  aliasProblem,
  isUpdating,
  originalName,
  requestUpdate,
  shownName,
  updateLine,
  updateOutlook,
} from "./deviceRules";
import styles from "./devices.module.css";
import { Step } from "./Step";

interface DeviceRowProps {
  device: RemoteDevice;
  accountId: string | undefined;
  onStatus: (status: RemoteStatus) => void;
}

export function DeviceRow({ device, accountId, onStatus }: DeviceRowProps) {
  const { deviceId, kind, me, alias } = device;
  const [asking, setAsking] = useState<"rename" | "remove" | "update">();
  const { busy, error, run, clear } = useAction(friendlyError);
  const name = shownName(device);
  const update = hostUpdateOf(device);

  const ask = (question?: typeof asking) => {
    clear();
    setAsking(question);
  };
  const close = () => ask();
  const perform = async (change: () => Promise<RemoteStatus | void>) => {
    await run(async () => {
      const status = await change();
      if (status) onStatus(status);
      setAsking(undefined);
    });
  };
  const button = (label: string, icon: LucideIcon, onClick: () => void) => (
    <Button
      size="small"
      variant="quiet"
      className={styles.tool}
      icon={icon}
      aria-label={`${label} ${name}`}
      disabled={busy}
      onClick={onClick}
    >
      <span>{label}</span>
    </Button>
  );

  return (
    <PanelRow
      className={styles.device}
      lead={<IconMark icon={kind === "phone" ? Smartphone : Monitor} />}
      title={
        <>
          <span className="truncate">{name}</span>
          {me && <Tag>{defaultLocalName}</Tag>}
          {kind === "phone" && device.needsUpdate && (
            <Tag tone="needs_you">This phone needs an update</Tag>
          )}
        </>
      }
      note={
        <>
          {alias && alias !== device.name && <span>Original name {originalName(device)}</span>}
          <code className="select-text">{device.fingerprint}</code>
        </>
      }
      controls={
        !asking && (
          <>
            {accountId && button("Rename", Pencil, () => ask("rename"))}
            {!me && button("Remove", Trash2, () => ask("remove"))}
          </>
        )
      }
    >
      {update && asking !== "update" && (
        <div className={styles.update}>
          <UpdateLine update={update} />
          {update.state === "waiting" && (
            <Button
              size="small"
              disabled={busy}
              onClick={() => perform(() => requestUpdate(deviceId, "cancel_update", update))}
            >
              Cancel
            </Button>
          )}
          {hasUpdateWaiting(device) && asking !== "remove" && (
            <Button size="small" disabled={!device.connected} onClick={() => ask("update")}>
              {update.state === "failed" ? "Try again" : "Update"}
            </Button>
          )}
        </div>
      )}
      {asking === "update" && update && (
        <Step
          title={`Update ${name} to Pelko ${update.version}?`}
          note={updateOutlook(name, update)}
          main={{
            label: update.working > 0 ? "Update when they finish" : "Update now",
            disabled: busy || !device.connected,
            run: () => perform(() => requestUpdate(deviceId, "start_update", update)),
          }}
          others={[{ label: "Not now", disabled: busy, run: close }]}
          onEscape={close}
        />
      )}
      {asking === "rename" && accountId && (
        <Rename
          device={device}
          busy={busy}
          onClose={close}
          onSave={(text) => perform(() => bridge.remoteSetDeviceAlias(accountId, deviceId, text))}
        />
      )}
      {asking === "remove" && (
        <Step
          title={`Remove ${name}?`}
          main={{
            label: busy ? "…" : "Remove",
            danger: true,
            disabled: busy,
            run: () => perform(() => bridge.remoteRevokeDevice(deviceId)),
          }}
          others={[{ label: "Cancel", disabled: busy, run: close }]}
          onEscape={close}
        />
      )}
      {/* A computer that restarts into its update may never confirm the request. */}
      {(asking === "rename" ||
        asking === "remove" ||
        (update?.state !== "installing" && update?.state !== "updated")) && (
        <ErrorLine>{error}</ErrorLine>
      )}
    </PanelRow>
  );
}

function UpdateLine({ update }: { update: HostUpdate }) {
  const Line = isUpdating(update) ? Progress : update.state === "failed" ? ErrorLine : Hint;
  return <Line>{updateLine(update)}</Line>;
}

interface RenameProps {
  device: RemoteDevice;
  busy: boolean;
  onSave: (alias: string | null) => void;
  onClose: () => void;
}

function Rename({ device, busy, onSave, onClose }: RenameProps) {
  const [text, setText] = useState(givenName(device));
  const problem = aliasProblem(text);
  return (
    <Step
      error={problem}
      main={{
        label: busy ? "Saving…" : "Save",
        disabled: busy || Boolean(problem),
        run: () => onSave(text.trim() || null),
      }}
      others={[
        Boolean(device.alias) && { label: "Reset", disabled: busy, run: () => onSave(null) },
        { label: "Cancel", disabled: busy, run: onClose },
      ]}
      onEscape={onClose}
    >
      <Labelled label="Shown on this computer only">
        <TextField
          autoFocus
          aria-label="Device name"
          aria-invalid={Boolean(problem)}
          placeholder={originalName(device)}
          value={text}
          onFocus={({ target }) => target.select()}
          onChange={({ target }) => setText(target.value)}
        />
      </Labelled>
    </Step>
  );
}
