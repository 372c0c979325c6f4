/** What the page asks of its window. In a plain browser each call does its fallback or nothing. */
import { currentRoute, navigate } from "../lib/router";
import { wellFormed } from "../lib/characters";
import { ignore } from "./errors";
import { invoke, isNative } from "./shell";

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Returns whether there was a shell to tell. */
function tell(command: string, args?: object): boolean {
  if (isNative) invoke(command, args).catch(ignore);
  return isNative;
}

export function togglePopout(): void {
  if (!tell("toggle_popout")) navigate(currentRoute() === "/popout" ? "/edge" : "/popout");
}

export function hidePopout(): void {
  if (!tell("hide_popout")) navigate("/edge");
}

export const closePopout = () => tell("close_popout");
export const expandPopout = (route: string) => tell("expand_popout", { route });
export const popoutIsOpen = async () => !isNative || invoke<boolean>("popout_is_open");
export const reportPopoutPhase = (phase: string) => tell("popout_phase", { phase });
export const reportWindowReady = () => tell("window_ready");
export const sendHitRects = (rects: Rect[]) => tell("set_hit_rects", { rects });
export const sendDrawnRects = (rects: Rect[]) => tell("set_drawn_rects", { rects });
export const haptic = () => tell("haptic");
export const startDragging = () => tell("start_dragging");
export const refreshPointer = () => tell("refresh_pointer");

export function debugLog(text: string): void {
  // A log line is the page's own: a broken character in it is no reason to lose it.
  if (isNative) invoke("debug_log", { text: wellFormed(text) }).catch(ignore);
}
