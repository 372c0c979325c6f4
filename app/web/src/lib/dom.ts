export function cx(...classes: (string | false | null | undefined)[]): string {
  return classes.filter(Boolean).join(" ");
}

/** Whether an event's target is, or lies inside, an element that matches `selector`. */
export function isWithin(target: EventTarget | null, selector: string): boolean {
  return target instanceof Element && target.closest(selector) !== null;
}

/**
 * As a ref, focuses its element once it is in the page, and leaves the page's scroll where it is:
 * a page opens at its top, its headline in sight, even where its button lies below the fold.
 */
export function focusOnArrival(element: HTMLElement | null): void {
  element?.focus({ preventScroll: true });
}

/** Whether keys pressed on `target` edit a value. */
export function isTyping(target: EventTarget | null): boolean {
  return isWithin(
    target,
    "input:not([type=checkbox], [type=radio]), textarea, select, [contenteditable]",
  );
}

export function hasCommandKey(event: Pick<KeyboardEvent, "metaKey" | "ctrlKey">): boolean {
  return event.metaKey || event.ctrlKey;
}

export function hasModifier(event: Pick<KeyboardEvent, "metaKey" | "ctrlKey" | "altKey">): boolean {
  return hasCommandKey(event) || event.altKey;
}

/** Keeps an event from the browser and from every later handler. */
export function swallow(event: Pick<Event, "preventDefault" | "stopPropagation">): void {
  event.preventDefault();
  event.stopPropagation();
}

/** Resolves to whether `text` reached the clipboard. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** Moves focus among the enabled controls of `container` for a navigation key, wrapping around. */
export function cycleFocus(container: HTMLElement, key: string, backwards = false): boolean {
  const controls = [
    ...container.querySelectorAll<HTMLElement>(":is(input, button):not(:disabled)"),
  ];
  const at = controls.indexOf(document.activeElement as HTMLElement);
  const [next, previous] = [(at + 1) % controls.length, Math.max(at, 0) - 1];
  const target = {
    ArrowDown: next,
    ArrowUp: previous,
    Tab: backwards ? previous : next,
    Home: 0,
    End: -1,
  }[key];
  if (target !== undefined) controls.at(target)?.focus();
  return target !== undefined;
}
