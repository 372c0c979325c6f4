/** How a device of the account is named, renamed and updated. */
import type { HostUpdate, RemoteDevice } from "../backend/records";
import { counted, dotted, plural } from "../lib/words";
import { computerRpc } from "../peers/commands";
import { changePeer, findPeer, givenName } from "../peers/peerDecks";

const shortIdLength = 8;
const aliasMaxLength = 64;
const controlOrDirection =
  /[\p{Cc}\p{Cs}\u061c\u200b\u200e\u200f\u2028-\u202e\u2060-\u206f\ufeff]/u;
const invisible = /^[\s\p{Join_Control}\p{Variation_Selector}]+$/u;

export const originalName = ({ name, deviceId }: RemoteDevice) =>
  name || deviceId.slice(0, shortIdLength);
export const shownName = (device: RemoteDevice) => givenName(device) || originalName(device);

/** Why `text` cannot be an alias. An empty one is fine: it takes the alias away. */
export function aliasProblem(text: string): string | undefined {
  if (controlOrDirection.test(text))
    return "Use a single line without control or direction characters.";
  const alias = text.trim();
  return [...alias].length > aliasMaxLength || invisible.test(alias)
    ? `Use a visible device name up to ${aliasMaxLength} characters.`
    : undefined;
}

export const isUpdating = ({ state }: HostUpdate) => state === "waiting" || state === "installing";

export function updateLine(update: HostUpdate): string {
  const { state, current, version, working, reason = "" } = update;
  if (state === "failed") return `Update failed. ${reason}`.trim();
  if (!isUpdating(update))
    return dotted(`Pelko ${current}`, state === "ready" && `${version} ready`);
  return dotted(
    `Updating to ${version}`,
    state === "waiting" && working > 0 && `waiting for ${counted(working, "agent")} to finish`,
  );
}

export function updateOutlook(name: string, { current, version, working }: HostUpdate): string {
  const restart =
    working > 0
      ? `${working} ${plural(working, "agent is", "agents are")} working on ${name}. It waits for them to finish, then restarts Pelko there.`
      : `It restarts Pelko on ${name}.`;
  return `${restart} That takes about a minute. If ${version} won’t start, ${name} goes back to ${current} by itself.`;
}

/** Starts or calls off an update, after learning afresh whether the computer may be controlled. */
export async function requestUpdate(
  deviceId: string,
  method: "start_update" | "cancel_update",
  { version = "" }: HostUpdate,
): Promise<void> {
  const computer = findPeer(deviceId)?.computer;
  if (!computer) throw new Error("Reconnect to this computer first.");
  changePeer(deviceId, { deck: await computerRpc(computer, { method: "deck" }) });
  await computerRpc(computer, { method, version });
}
