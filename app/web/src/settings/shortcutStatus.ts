import { bridge } from "../backend/bridge";
import { type ShortcutRoute, shortcutRoute } from "../backend/shell";

/** What the desktop says of the global shortcut, and how the keys reach Pelko. */
export interface ShortcutStatus {
  /** The sentence for the user, or null when there is nothing to say. */
  text: string | null;
  route: ShortcutRoute | undefined;
}

/**
 * Reads the shortcut's status for `show` now, on `read`, and whenever the shell says that it may
 * have changed, as when a desktop that was slow to answer has bound the keys. Only the newest
 * answer counts, and a failed read leaves the last. `stop` ends it.
 */
export function followShortcutStatus(show: (status: ShortcutStatus) => void) {
  let newest = 0;
  const read = async () => {
    const turn = ++newest;
    try {
      const text = await bridge.shortcutStatus();
      if (turn === newest) show({ text, route: shortcutRoute() });
    } catch {
      // The row keeps what it showed, and the next focus asks again.
    }
  };
  const stopHearing = bridge.onShortcutChanged(() => void read());
  void read();
  return {
    read: () => void read(),
    stop() {
      newest++;
      stopHearing();
    },
  };
}
