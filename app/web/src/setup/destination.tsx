/** Where cards appear: the choice, and what leaving them to the phone alone takes. */
import { Monitor, MonitorSmartphone, Smartphone } from "lucide-react";
import { bridge } from "../backend/bridge";
import { can } from "../backend/shell";
import type { DetectedAgent, RemoteStatus, SetupDestination } from "../backend/records";
import { receive } from "../deck/snapshots";
import { AppStore } from "../frame/appStore";
import { ChoiceGroup, ChoiceRow } from "../ui/fields";
import { pairedPhones } from "./steps";

export const destinationQuestion = "Where should cards appear?";

const destinations = [
  {
    value: "mac",
    icon: Monitor,
    label: "Computer only",
    note: "Show cards here. You can pair a phone later.",
  },
  {
    value: "both",
    icon: MonitorSmartphone,
    label: "Computer and phone",
    note: "See the same cards on both. Answer from either.",
  },
  {
    value: "phone",
    icon: Smartphone,
    label: "Phone only",
    note: "Leave just the tray icon on this computer. No window, edge tab or desktop alerts.",
  },
] as const;

/** Phones reach this computer only through a relay. */
export const withoutRelay =
  "No relay is set, so no phone can connect. Set PELKO_RELAY_URL to a relay's address first.";

/** The choice at first: without a relay, only this computer can show cards. */
export function firstDestination(remote: RemoteStatus | undefined): SetupDestination {
  return remote && !remote.relay ? "mac" : "both";
}

/** Without a tray, phone only keeps the window: nothing else could bring Pelko back. */
const phoneOnlyWithoutTray =
  "Leave just the window on this computer. No edge tab or desktop alerts.";

interface ChoiceProps {
  value: SetupDestination;
  hasPhone: boolean;
  /** No phone can connect, for want of a relay. */
  hasNoRelay?: boolean;
  disabled: boolean;
  autoFocus?: boolean;
  onChange: (value: SetupDestination) => void;
}

export function DestinationChoice({
  value: chosen,
  hasPhone,
  hasNoRelay,
  disabled,
  autoFocus,
  onChange,
}: ChoiceProps) {
  const noteOf = (value: SetupDestination, note: string) => {
    if (value !== "mac" && hasNoRelay) return withoutRelay;
    return value === "phone" && !can("tray") ? phoneOnlyWithoutTray : note;
  };
  return (
    <ChoiceGroup label={destinationQuestion}>
      {destinations
        .filter(({ value }) => !hasPhone || value !== "mac")
        .map(({ value, icon: Icon, label, note }) => (
          <ChoiceRow
            key={value}
            label={label}
            note={noteOf(value, note)}
            aside={<Icon className="muted" />}
            picked={value === chosen}
            disabled={value !== "mac" && hasNoRelay}
            autoFocus={autoFocus && value === chosen}
            onClick={() => disabled || onChange(value)}
          />
        ))}
    </ChoiceGroup>
  );
}

export async function beginSetup(destination?: SetupDestination): Promise<void> {
  if (AppStore.getState().setupSeen) return;
  AppStore.setState({ phoneOnlySetup: destination === "phone" });
  try {
    const app = await bridge.beginSetup(destination);
    AppStore.setState({ setupSeen: true });
    receive(app);
  } catch (error) {
    AppStore.setState({ phoneOnlySetup: false });
    throw error;
  }
}

function phoneOnlyProblem(agents: DetectedAgent[], remote: RemoteStatus): string | undefined {
  const phones = pairedPhones(remote);
  if (phones.length === 0) return "Pair a phone in Settings before closing this window.";
  if (!agents.some(({ connected }) => connected))
    return "Connect an agent in Settings to start receiving cards.";
  if (remote.needsUpdate || phones.every(({ needsUpdate }) => needsUpdate))
    return "Update Pelko on your devices before switching to Phone only.";
  return remote.state === "connected" ? undefined : "Wait for Pelko to reconnect, then try again.";
}

/** Rejects with the reason why cards would not reach a phone. */
export async function checkPhoneOnly(): Promise<true> {
  const problem = phoneOnlyProblem(
    ...(await Promise.all([bridge.detectAgents(), bridge.remoteStatus()])),
  );
  if (problem) throw new Error(problem);
  return true;
}

export async function finishPhoneOnly(
  launchAtLogin?: boolean,
  signal?: AbortSignal,
): Promise<void> {
  await checkPhoneOnly();
  signal?.throwIfAborted();
  receive(await bridge.finishPhoneOnly(launchAtLogin));
  AppStore.setState({ setupJustDone: false, phoneOnlySetup: false });
}
