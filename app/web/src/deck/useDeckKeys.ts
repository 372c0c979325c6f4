import { useRef } from "react";
import { undoLatest } from "../chats/archive";
import { AppStore, topCard } from "../frame/appStore";
import { hasModifier, isTyping, isWithin } from "../lib/dom";
import { useWindowEvent } from "../lib/hooks";
import { isOverlayOpen } from "../ui/overlays";
import { main, pickIndex, skip } from "./answering";
import { cancel, focusCard, openNote } from "./editing";

interface DeckKeys {
  enabled?: boolean;
  /** A letter starts the note instead of being a shortcut. */
  typesNote?: boolean;
  /** Runs when Escape has nothing to back out of. */
  onEscape?: () => void;
}

const pressedOnce: Record<string, () => unknown> = {
  Enter: main,
  ArrowRight: main,
  ArrowLeft: skip,
  Backspace: skip,
  z: undoLatest,
  Z: undoLatest,
};
const isPrintable = (key: string) => [...key].length === 1;

function actionFor(
  { key, repeat, target }: KeyboardEvent,
  typesNote: boolean,
): (() => unknown) | undefined {
  const { keysPaused, ui } = AppStore.getState();
  const nothing = () => {};
  if (keysPaused)
    return isPrintable(key) || key in pressedOnce || key.startsWith("Arrow") ? nothing : undefined;
  if (/^[1-9]$/.test(key)) return repeat ? nothing : () => pickIndex(Number(key) - 1);
  if (typesNote && isPrintable(key) && key !== " " && topCard()?.allowNote)
    return () => openNote({ note: ui.note + key });
  if (key === "n" || key === "N") return openNote;
  if (key === "Enter" && isWithin(target, "button, a, summary")) return undefined;
  return pressedOnce[key] && (repeat ? nothing : pressedOnce[key]);
}

/** The deck's keyboard. The parts of the deck carry `data-deck`. */
export function useDeckKeys({ enabled = true, typesNote = false, onEscape }: DeckKeys = {}): void {
  const tabbed = useRef(false);
  useWindowEvent("pointerdown", ({ target }) => isWithin(target, "[data-deck]") && focusCard(), {
    enabled,
  });
  useWindowEvent(
    "focusin",
    ({ target }) => tabbed.current && isWithin(target, "[data-deck]") && focusCard(),
    { enabled },
  );
  useWindowEvent("keyup", () => (tabbed.current = false), { enabled });

  useWindowEvent(
    "keydown",
    (event) => {
      const { key, target } = event;
      tabbed.current = key === "Tab";
      if (
        event.defaultPrevented ||
        event.isComposing ||
        hasModifier(event) ||
        isOverlayOpen() ||
        isWithin(target, "#sidebar")
      )
        return;
      if (key === "Escape") {
        const cancelled = cancel();
        // A note that outlives its pending button keeps the focus, so that typing goes on.
        const keepsField = cancelled && AppStore.getState().ui.noteOpen;
        if (isTyping(target)) {
          if (!keepsField) document.querySelector<HTMLElement>("[data-top-card]")?.focus();
        } else if (!cancelled) onEscape?.();
        return;
      }
      const action = isTyping(target) ? undefined : actionFor(event, typesNote);
      if (!action) return;
      event.preventDefault();
      void action();
    },
    { enabled },
  );
}
