/**
 * The panels are transparent windows, and the shell lets clicks through beside the elements marked
 * `data-hit-area`. Where a window cannot be transparent, as where the screen is not composited, the
 * shell draws it opaque and cuts it to the outline of the elements marked `data-drawn-area`.
 */
import { useEffect } from "react";
import { isNative, listen } from "../backend/shell";
import { type Rect, sendDrawnRects, sendHitRects } from "../backend/windows";
import { batched } from "../lib/async";
import { sameData } from "../lib/data";
import { roundedOutline, shapeOutline } from "./outline";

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

function drawnRects(area: Element): Rect[] {
  if (!isDrawn(area)) return [];
  if (area instanceof SVGGeometryElement) return shapeOutline(area);
  const box = area.getBoundingClientRect();
  // A transform scales the box, and its corners with it.
  const scale = area instanceof HTMLElement && area.offsetWidth ? box.width / area.offsetWidth : 1;
  const style = getComputedStyle(area);
  const radius = (corner: string) => scale * (parseFloat(style.getPropertyValue(corner)) || 0);
  return roundedOutline(box, {
    topLeft: radius("border-top-left-radius"),
    topRight: radius("border-top-right-radius"),
    bottomRight: radius("border-bottom-right-radius"),
    bottomLeft: radius("border-bottom-left-radius"),
  });
}

/**
 * Whether something runs that may move an area without telling. Motion hands transforms to the
 * browser, which changes no attribute on the way and may end where it began, as the edge tab's
 * nudge does. Endless ones, such as a spinner's, move nothing.
 */
const isMoving = () =>
  document
    .getAnimations()
    .some(
      (animation) =>
        animation.playState === "running" &&
        animation.effect?.getComputedTiming().endTime !== Infinity,
    );

/** Whether the window is opaque, as it is where the screen is not composited. */
const isOpaque = () => document.documentElement.dataset.opaque !== undefined;

/** Follows what the shell says of the window; for the panels' pages, before they render. */
export function followTransparency(): void {
  listen("panel_transparent", (transparent) => {
    if (transparent) delete document.documentElement.dataset.opaque;
    else document.documentElement.dataset.opaque = "";
  });
}

/** Measures only after something that can move an area, so a panel at rest costs nothing. */
function watchPanelAreas(): () => void {
  let sentHits: Rect[] | undefined;
  let sentDrawn: Rect[] | undefined;
  const observed = new WeakSet<Element>();
  const measure = batched(() => {
    const areas = [...document.querySelectorAll("[data-hit-area], [data-drawn-area]")];
    for (const area of areas.filter((each) => !observed.has(each))) {
      observed.add(area);
      sizes.observe(area);
    }
    const hits = areas.filter((area) => area.hasAttribute("data-hit-area")).flatMap(hitRect);
    if (!sameData(hits, sentHits)) sendHitRects((sentHits = hits));
    // A composited screen shows what is drawn without being told.
    if (isOpaque()) {
      const drawn = areas
        .filter((area) => area.hasAttribute("data-drawn-area"))
        .flatMap(drawnRects);
      if (!sameData(drawn, sentDrawn)) sendDrawnRects((sentDrawn = drawn));
    }
    if (isMoving()) measure.schedule();
  }, settleMs);

  const sizes = new ResizeObserver(measure.schedule);
  const changes = new MutationObserver(measure.schedule);
  changes.observe(document.body, { subtree: true, childList: true, attributes: true });
  changes.observe(document.documentElement, { attributeFilter: ["data-opaque"] });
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

/** Keeps the shell told where the panel's marked elements are. */
export function usePanelAreas(): void {
  useEffect(() => (isNative ? watchPanelAreas() : undefined), []);
}
