/** Escape belongs to whatever opened last: a menu, a dialog, the drawer, then the screen. */
import { useEffect, useEffectEvent, useState } from "react";
import { isTyping, swallow } from "../lib/dom";
import { useWindowEvent } from "../lib/hooks";

const closers: (() => void)[] = [];

function closeTopmost(event: KeyboardEvent): void {
  if (event.key !== "Escape" || event.isComposing) return;
  swallow(event);
  closers.at(-1)?.();
}

/** While `open`, Escape calls `close` before any other handler, and screens' keys rest. */
export function useOverlay(close: () => void, open = true): void {
  const onEscape = useEffectEvent(close);
  useEffect(() => {
    if (!open) return;
    const closer = () => onEscape();
    closers.push(closer);
    addEventListener("keydown", closeTopmost, true);
    return () => {
      closers.splice(closers.indexOf(closer), 1);
      if (closers.length === 0) removeEventListener("keydown", closeTopmost, true);
    };
  }, [open]);
}

export function isOverlayOpen(): boolean {
  return closers.length > 0;
}

/** Escape leaves the screen; in a field that holds text it only leaves the field. */
export function useScreenEscape(leave: () => void): void {
  useWindowEvent("keydown", (event) => {
    if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
    const field = event.target as HTMLInputElement;
    if (isTyping(field) && field.value) field.blur();
    else leave();
  });
}

/** Gives focus back, when the calling component goes, to the element that had it before. */
export function useFocusReturn(): void {
  const [before] = useState(() => document.activeElement as HTMLElement | null);
  useEffect(
    () => () => {
      if (document.activeElement === document.body) before?.focus({ preventScroll: true });
    },
    [before],
  );
}
