/** The panels are transparent windows, and the shell lets clicks through beside what they draw. */
import { useEffect } from "react";
import { isNative } from "../backend/shell";
import { type Rect, sendHitRects } from "../backend/windows";
import { batched } from "../lib/async";
import { sameData } from "../lib/data";

const marginPx = 4;
const leastOpacity = 0.05;
const settleMs = 40;

function isDrawn(element: Element): boolean {
  let opacity = 1;
  for (let at: Element | null = element; at; at = at.parentElement)
    opacity *= Number(getComputedStyle(at).opacity);
  return opacity >= leastOpacity && getComputedStyle(element).visibility !== "hidden";
}

function hitRect(area: Element): Rect[] {
  const { x, y, width, height } = area.getBoundingClientRect();
  if (width === 0 || height === 0 || !isDrawn(area)) return [];
  return [
    {
      x: Math.round(x - marginPx),
      y: Math.round(y - marginPx),
      w: Math.round(width + 2 * marginPx),
      h: Math.round(height + 2 * marginPx),
    },
  ];
}

/** Measures only after something that can move an area, so a panel at rest costs nothing. */
function watchHitAreas(): () => void {
  let sent: Rect[] | undefined;
  const observed = new WeakSet<Element>();
  const measure = batched(() => {
    const areas = [...document.querySelectorAll("[data-hit-area]")];
    for (const area of areas.filter((each) => !observed.has(each))) {
      observed.add(area);
      sizes.observe(area);
    }
    const rects = areas.flatMap(hitRect);
    if (!sameData(rects, sent)) sendHitRects((sent = rects));
  }, settleMs);

  const sizes = new ResizeObserver(measure.schedule);
  const changes = new MutationObserver(measure.schedule);
  changes.observe(document.body, { subtree: true, childList: true, attributes: true });
  const stopped = new AbortController();
  for (const type of ["resize", "animationend", "transitionend"])
    addEventListener(type, measure.schedule, { signal: stopped.signal });
  measure.schedule();

  return () => {
    stopped.abort();
    sizes.disconnect();
    changes.disconnect();
    measure.cancel();
  };
}

/** Keeps the shell told where the elements marked `data-hit-area` are. */
export function useHitRects(): void {
  useEffect(() => (isNative ? watchHitAreas() : undefined), []);
}
