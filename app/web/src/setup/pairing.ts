/** Pairing a phone during set-up, which borrows remote access and gives it back if abandoned. */
import { bridge } from "../backend/bridge";
import { ignore, isNetworkError, unreachableText } from "../backend/errors";
import type { PairingInvite, RemoteStatus } from "../backend/records";
import { finishPhoneStep } from "../deck/answering";
import { receive } from "../deck/snapshots";
import { AppStore } from "../frame/appStore";
import { inTurn, sleep } from "../lib/async";

const accountWait = { pollMs: 700, limitMs: 30_000 };

let switchedOnForPairing = false;
const queued = inTurn();

export async function writeRemoteEnabled(remoteEnabled: boolean): Promise<void> {
  const { settings } = await bridge.getState();
  receive(await bridge.changeSettings(settings, { remoteEnabled }));
}

async function waitForAccount(signal: AbortSignal): Promise<void> {
  const isReady = ({ enabled, accountId, state }: RemoteStatus) =>
    enabled && accountId !== undefined && state !== "revoked";
  let wake = () => {};
  const stopListening = bridge.onRemoteChanged(() => wake());
  try {
    for (const deadline = Date.now() + accountWait.limitMs; Date.now() < deadline;) {
      const status = await bridge.remoteStatus();
      signal.throwIfAborted();
      if (isReady(status)) return;
      if (status.error && !isNetworkError(status.error)) throw new Error(status.error);
      await Promise.race([
        sleep(accountWait.pollMs),
        new Promise<void>((resolve) => (wake = resolve)),
      ]);
    }
    throw new Error(unreachableText);
  } finally {
    stopListening();
  }
}

/** Turns remote access on if need be and gets a code. With `retry` a failed connection restarts. */
export async function startPhonePairing(
  signal: AbortSignal,
  retry: boolean,
): Promise<PairingInvite> {
  await queued(async () => {
    const { enabled, error } = await bridge.remoteStatus();
    signal.throwIfAborted();
    const restarts = retry && enabled && Boolean(error);
    if (restarts) await writeRemoteEnabled(false);
    if (!restarts && enabled) return;
    // Switched on here, even where it had been on before, so that giving up switches it off.
    switchedOnForPairing = true;
    await writeRemoteEnabled(true);
  });
  await waitForAccount(signal);
  return bridge.remoteStartPairing();
}

/** Lets the phone in and moves on to the next card. */
export async function approvePhone(code: string, fingerprint: string): Promise<void> {
  // Queued, so that a release asked for meanwhile waits, and counts only if this fails.
  await queued(async () => {
    await bridge.remoteApprovePairing(code, fingerprint);
    switchedOnForPairing = false;
  });
  await finishPhoneStep();
}

/** Turns remote access off again if it was on only for a pairing that did not happen. */
export function releasePhones(): Promise<void> {
  return queued(async () => {
    if (switchedOnForPairing) await writeRemoteEnabled(false);
    switchedOnForPairing = false;
  }).catch(ignore);
}

export function closePhonePairing(): void {
  AppStore.setState({ phonePairing: false });
  void releasePhones();
}
