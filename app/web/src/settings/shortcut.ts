/** The global shortcut as it is stored ("Control+Alt+Space"); `lib/keys` shows it. */

export const defaultShortcut = "Control+Alt+Space";

type Press = Pick<KeyboardEvent, "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

/** The shortcut that a key press spells; nothing without a modifier and a real key. */
export function shortcutOf({
  code,
  ctrlKey,
  altKey,
  shiftKey,
  metaKey,
}: Press): string | undefined {
  const modifiers = [
    ctrlKey && "Control",
    altKey && "Alt",
    shiftKey && "Shift",
    metaKey && "Super",
  ].filter(Boolean);
  const isModifier = /^(Control|Alt|Shift|Meta|OS|Super|$)/.test(code);
  return modifiers.length === 0 || isModifier ? undefined : [...modifiers, code].join("+");
}
