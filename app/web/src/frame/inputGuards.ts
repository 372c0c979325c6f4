import { can } from "../backend/shell";
import { startDragging } from "../backend/windows";
import { isWithin } from "../lib/dom";

const prevent = (event: Event) => event.preventDefault();

/** Keeps the page from behaving like a web page: no navigating by drop, no zoom, no page menu. */
export function installInputGuards(): void {
  for (const type of ["dragover", "drop"]) addEventListener(type, prevent, true);
  for (const type of ["gesturestart", "gesturechange", "gestureend"])
    addEventListener(type, prevent);
  addEventListener("wheel", (event) => event.ctrlKey && prevent(event), { passive: false });
  addEventListener("contextmenu", (event) => {
    if (!isWithin(event.target, "input, textarea, .select-text")) prevent(event);
  });
}

/** Where the page stands in for the title bar, its bars move the window. */
export function installWindowDragging(): void {
  if (!can("titleBarOverlay")) return;
  addEventListener("mousedown", ({ button, target }) => {
    if (
      button === 0 &&
      isWithin(target, "[data-drag-region]") &&
      !isWithin(target, "button, a, input, summary")
    )
      startDragging();
  });
}
