import type { LidStatus } from "../backend/records";

const phaseTexts: Record<string, string> = {
  unsupported: "Closed-lid sessions require macOS 14.4 or later.",
  unavailable: "Install the signed Pelko app in Applications to use closed-lid sessions.",
  setup: "macOS asks for administrator approval the first time.",
  registrationFailed:
    "macOS couldn’t register the helper. Check the signed app is in Applications and try again.",
  approval:
    "Approve Pelko under Login Items & Extensions in System Settings. Pelko will detect approval automatically.",
  off: "Your Mac follows its usual sleep settings.",
  connecting: "Checking the sleep helper…",
  unlock: "Unlock this Mac to prepare a new session.",
  busy: "Another Pelko session is using the sleep helper.",
  hot: "Paused while this Mac cools down.",
  conflict:
    "Sleep is already disabled or unavailable. Check other power tools before trying again.",
  failed: "Couldn’t keep this Mac awake. Turn this off and back on to retry.",
  restore: "Couldn’t restore normal sleep. Keep this Mac on your desk while Pelko retries.",
  sleepFailed:
    "Normal sleep is enabled, but the Mac stayed awake. Check it before packing it away.",
  active: "Keeping this Mac awake. Unlock it to end the session.",
  ready: "Ready when you lock this Mac. Unplugging or quitting Pelko ends the session early.",
};

export function lidStatusText({ phase, powered, hours }: LidStatus): string {
  if (phase === "ready" || phase === "active") {
    if (!powered) return "Paused on battery. Plug in and lock your Mac to start a session.";
    if (hours === 0)
      return "No time limit. Unlocking, unplugging or quitting Pelko ends the session.";
  }
  return (
    phaseTexts[phase] ??
    "The sleep helper isn’t responding. Check Login Items & Extensions in System Settings."
  );
}
