/**
 * Keys as this desktop names them, for every hint and for the global shortcut: a stored
 * combination such as "Control+Alt+Space" or "Control+KeyJ" reads "Ctrl+Alt+Space" or "Ctrl+J".
 */

const names: Record<string, string> = {
  Control: "Ctrl",
  Escape: "Esc",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
};

/** Each key of a combination as it is written on the keyboard. */
export function keyLabels(keys: string): string[] {
  return keys.split("+").map((key) => names[key] ?? key.replace(/^(Key|Digit)/, ""));
}

/** The whole combination in one text. */
export function keysText(keys: string): string {
  return keyLabels(keys).join("+");
}
