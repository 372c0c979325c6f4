/** The checks around letting another computer into the account. */
import { bridge } from "../backend/bridge";
import type { JoinLookup, RemoteStatus } from "../backend/records";
import { sameData } from "../lib/data";
import { withoutTrailing } from "../lib/words";
import { isSixWords } from "../remote/codes";

/** Everything that must stay the same from the first look at a computer to its approval. */
export interface Account {
  id: string;
  relay: string;
  deviceId?: string;
  words?: string;
}

export const wrongWordsText =
  "The computer’s verification words don’t match. Cancel and check the SSH address.";

export function accountOf(status: RemoteStatus): Account | undefined {
  const { enabled, state, relay, accountId: id, deviceId, accountFingerprint: words } = status;
  return enabled && id && state !== "off" && state !== "revoked"
    ? { id, relay, deviceId, words }
    : undefined;
}

export const isOn = (account: Account, status: RemoteStatus) =>
  sameData(account, accountOf(status));

export const isConnected = ({ state, error }: RemoteStatus) => state === "connected" && !error;

/** The status now, provided that it is still that of `account`. */
export async function statusOn(account: Account): Promise<RemoteStatus> {
  const status = await bridge.remoteStatus();
  if (!isOn(account, status))
    throw new Error("Your Pelko account changed. Start again from Devices.");
  return status;
}

/** Throws unless `status` shows that very computer on that very account. */
export function checkListed(account: Account, computer: JoinLookup, status: RemoteStatus): void {
  const listed = status.devices.some(
    ({ me, kind, deviceId, fingerprint }) =>
      !me &&
      kind === "machine" &&
      deviceId === computer.deviceId &&
      fingerprint === computer.fingerprint,
  );
  if (!listed || !isOn(account, status))
    throw new Error("Couldn’t verify the new computer. Check Devices before trying again.");
}

/** The computer that shows `code`. */
export async function lookUpComputer(account: Account, code: string): Promise<JoinLookup> {
  await statusOn(account);
  const device = await bridge.remoteLookupJoin(code);
  if (device.kind !== "machine")
    throw new Error("That code is for a phone. Use Add a phone instead.");
  if (!device.deviceId || !isSixWords(device.fingerprint)) throw new Error(wrongWordsText);
  return device;
}

export async function approveComputer(
  account: Account,
  code: string,
  computer: JoinLookup,
): Promise<RemoteStatus> {
  await statusOn(account);
  const status = await bridge.remoteApprovePairing(
    code,
    computer.fingerprint,
    "machine",
    account.id,
  );
  checkListed(account, computer, status);
  return status;
}

/** What installs Pelko on another computer. Only well-formed words may reach its shell. */
export function installerCommand(releaseUrl: string, accountWords: string | undefined): string {
  const expectation = isSixWords(accountWords) ? `PELKO_EXPECT_ACCOUNT='${accountWords}' ` : "";
  return `curl -fsSL ${withoutTrailing(releaseUrl, "/")}/install.sh | ${expectation}sh`;
}
