/** A made-up account: a phone that pairs by itself, and one other computer. */
import type { ComputerCommand, DeviceKind, RemoteStatus } from "../backend/records";
import { minuteMs } from "../lib/time";
import { studioComputer } from "./studio";
import type { Commands, Context, World } from "./world";

const scanMs = 5000;
const words = {
  device: "maple orbit candle tide ribbon fern",
  account: "harbor lemon quartz meadow swift drum",
};

export function remoteStatusOf({ settings, devices }: World): RemoteStatus {
  const relay = "https://relay.example.com";
  if (!settings.remoteEnabled) return { enabled: false, relay, state: "off", devices: [] };
  return {
    enabled: true,
    relay,
    state: "connected",
    accountId: "account",
    accountFingerprint: words.account,
    deviceId: "laptop",
    devices,
  };
}

export function remoteCommands(context: Context): Commands {
  const { world, emit } = context;
  const askStudio = studioComputer(context);
  let codeShownAt = 0;
  const code = () => {
    codeShownAt = Date.now();
    return { code: "K7QM-4XWD", rawCode: "K7QM4XWD", expiresAt: codeShownAt + 10 * minuteMs };
  };
  const waiting = () =>
    Date.now() - codeShownAt < scanMs && {
      status: "waiting",
      expiresAt: codeShownAt + 10 * minuteMs,
    };
  const changed = () => {
    emit("remote_changed", remoteStatusOf(world));
    return remoteStatusOf(world);
  };
  return {
    remote_status: () => remoteStatusOf(world),
    remote_refresh_devices: () => remoteStatusOf(world),
    remote_start_pairing: () => ({
      ...code(),
      qr: "pelko://pair?relay=relay.example.com&code=K7QM4XWD",
    }),
    remote_poll_pairing: () =>
      waiting() || {
        status: "ready",
        deviceId: "phone",
        fingerprint: words.device,
        expiresAt: codeShownAt + 10 * minuteMs,
      },
    remote_lookup_join: () => ({
      deviceId: "mini",
      kind: "machine",
      name: "Mini",
      fingerprint: words.device,
    }),
    remote_approve_pairing({ kind }: { kind: DeviceKind | null }) {
      world.devices.push({
        deviceId: kind === "machine" ? "mini" : crypto.randomUUID(),
        kind: kind ?? "phone",
        name: kind === "machine" ? "Mini" : "Sam’s phone",
        fingerprint: words.device,
        me: false,
        connected: true,
      });
      return changed();
    },
    remote_revoke_device({ deviceId }: { deviceId: string }) {
      world.devices = world.devices.filter((device) => device.deviceId !== deviceId);
      return changed();
    },
    remote_set_device_alias({ deviceId, alias }: { deviceId: string; alias: string | null }) {
      for (const device of world.devices)
        if (device.deviceId === deviceId) device.alias = alias ?? undefined;
      return changed();
    },
    ssh_start() {
      throw "Start the installation from Pelko.";
    },
    ssh_cancel: () => null,
    remote_join_start() {
      if (world.settings.remoteEnabled)
        throw { code: "already_on_account", message: "This computer is already on an account." };
      return { ...code(), fingerprint: words.device, relay: remoteStatusOf(world).relay };
    },
    remote_join_poll: () => waiting() || { status: "approved", accountFingerprint: words.account },
    remote_join_confirm: () => ({ status: "joined", accountFingerprint: words.account }),
    remote_join_cancel: () => null,
    remote_leave_account() {
      world.devices = world.devices.filter(({ me }) => me);
      world.settings.remoteEnabled = false;
      return { signedOff: true, status: changed() };
    },
    computer_command({ machineId, command }: { machineId: string; command: ComputerCommand }) {
      if (machineId !== "studio") throw "That computer is offline. Reconnect to continue.";
      return askStudio(command);
    },
  };
}
