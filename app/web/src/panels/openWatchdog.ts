/** A web view that was hidden may stay without frames, and its panel would never fade in. */
import { frame, frameData } from "motion/react";
import { debugLog } from "../backend/windows";

const landingMs = 300;
const recentFrameMs = 1000;
const tolerance = { opacity: 0.9, scale: 0.01, shiftPx: 2 };

let lastFrameAt = -Infinity;

/** Whether computed styles are, near enough, those of a panel in its place. */
export function hasLanded(opacity: string, transform: string): boolean {
  if (!(Number(opacity) >= tolerance.opacity)) return false;
  if (transform === "none") return true;
  const [, is3d, list = ""] = /^matrix(3d)?\((.*)\)$/.exec(transform) ?? [];
  const cells = list.split(",").map(Number);
  const [scales, shifts] = is3d
    ? [
        [0, 5],
        [12, 13],
      ]
    : [
        [0, 3],
        [4, 5],
      ];
  return (
    scales.every((at) => Math.abs(cells[at]! - 1) <= tolerance.scale) &&
    shifts.every((at) => Math.abs(cells[at]!) <= tolerance.shiftPx)
  );
}

/** Calls `onStall` unless the panel lands in time. Returns the function that calls the watch off. */
export function watchOpening(panel: HTMLElement, onStall: () => void): () => void {
  let motionRan = false;
  requestAnimationFrame(() => (lastFrameAt = performance.now()));
  frame.read(() => (motionRan = true));

  const timer = setTimeout(() => {
    const { opacity, transform } = getComputedStyle(panel);
    const pose = `(opacity=${opacity} transform=${transform})`;
    const frames = `raf_last_1s=${performance.now() - lastFrameAt < recentFrameMs} motion_frame_ran=${motionRan} motion_processing=${frameData.isProcessing}`;
    if (hasLanded(opacity, transform)) return debugLog(`popout open: landed ${pose}; ${frames}`);
    for (const animation of panel.getAnimations()) animation.cancel();
    onStall();
    debugLog(
      `popout watchdog: card not landed after ${landingMs}ms ${pose}, shown by hand; ${frames}`,
    );
  }, landingMs);
  return () => clearTimeout(timer);
}
