import type { LidStatus } from "../backend/records";

const phaseTexts: Record<string, string> = {
  unsupported: "Closed-lid sessions require systemd.",
  unavailable: "Install the Pelko package to use closed-lid sessions.",
  setup: "The system asks for administrator approval the first time.",
  registrationFailed:
    "The system couldn’t register the helper. Check the Pelko package is installed and try again.",
  approval:
    "Approve the sleep helper as an administrator. Pelko will detect approval automatically.",
  off: "Your computer follows its usual sleep settings.",
  connecting: "Checking the sleep helper…",
  unlock: "Unlock this computer to prepare a new session.",
  busy: "Another Pelko session is using the sleep helper.",
  hot: "Paused while this computer cools down.",
  conflict:
    "Sleep is already disabled or unavailable. Check other power tools before trying again.",
  failed: "Couldn’t keep this computer awake. Turn this off and back on to retry.",
  restore: "Couldn’t restore normal sleep. Keep this computer on your desk while Pelko retries.",
  sleepFailed:
    "Normal sleep is enabled, but the computer stayed awake. Check it before packing it away.",
  active: "Keeping this computer awake. Unlock it to end the session.",
  ready: "Ready when you lock this computer. Unplugging or quitting Pelko ends the session early.",
};

export function lidStatusText({ phase, powered, hours }: LidStatus): string {
  if (phase === "ready" || phase === "active") {
    if (!powered) return "Paused on battery. Plug in and lock your computer to start a session.";
    if (hours === 0)
      return "No time limit. Unlocking, unplugging or quitting Pelko ends the session.";
  }
  return (
    phaseTexts[phase] ?? "The sleep helper isn’t responding. Check pelko-lid.socket with systemctl."
  );
}
