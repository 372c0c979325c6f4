/** Where the pop-out is in its coming and going. The shell's events drive it. */
import { create } from "zustand";
import { bridge } from "../backend/bridge";
import { isNative } from "../backend/shell";
import { closePopout, debugLog, expandPopout, hidePopout } from "../backend/windows";
import { NoticeStore } from "../chats/archive";
import { AppStore } from "../frame/appStore";

interface PopoutState {
  phase: "closed" | "open" | "closing";
  /** An opening animation once stalled, so the panel does without until the page reloads. */
  shownByHand: boolean;
}

export const PopoutStore = create<PopoutState>(() => ({
  phase: isNative ? "closed" : "open",
  shownByHand: false,
}));

export const openPanel = () => PopoutStore.setState({ phase: "open" });

export function beginClosing(): void {
  const { phase, shownByHand } = PopoutStore.getState();
  if (phase !== "closed") PopoutStore.setState({ phase: "closing" });
  if (shownByHand) finishClosing();
}

/** The panel is out of sight. Does nothing if it was opened or reset meanwhile. */
export function finishClosing(): void {
  if (PopoutStore.getState().phase !== "closing") return;
  PopoutStore.setState({ phase: "closed" });
  hidePopout();
}

function reloadLosesNothing(): boolean {
  const { notice, pending } = NoticeStore.getState();
  const { toast, busy, ui } = AppStore.getState();
  return !(notice || pending || toast || busy || ui.note || ui.files.length > 0 || ui.dictating);
}

export function resetPanel(): void {
  PopoutStore.setState({ phase: "closed" });
  if (!PopoutStore.getState().shownByHand || !reloadLosesNothing()) return;
  debugLog("popout: reloading the page after a forced show");
  location.reload();
}

/** What the user does to close the panel; the shell answers with its closing event. */
export function askToClose(): void {
  if (!closePopout()) beginClosing();
}

export function openInMain(route: string): void {
  if (expandPopout(route)) return;
  void bridge.openMain(route);
  beginClosing();
}
