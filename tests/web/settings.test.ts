import { describe, expect, test, vi } from "vitest";
import { bridge } from "../../app/web/src/backend/bridge";
import {
  followShortcutStatus,
  type ShortcutStatus,
} from "../../app/web/src/settings/shortcutStatus";
import { settle, startPage } from "./support";

describe("the shortcut row", () => {
  const notBound = "Your desktop has not bound this shortcut yet. If it asks, allow it.";
  const bound =
    "Your desktop holds this shortcut for Pelko as CTRL+ALT+space, and its keyboard settings can change it.";
  const inGnome =
    "Pelko keeps this shortcut in GNOME’s keyboard settings, under Custom Shortcuts, where it runs pelko --popout.";

  async function follow() {
    const page = await startPage("empty");
    Object.assign(page.capabilities, { shortcutRoute: "portal" });
    const said = vi.spyOn(bridge, "shortcutStatus").mockResolvedValue(notBound);
    const shown: ShortcutStatus[] = [];
    const following = followShortcutStatus((status) => shown.push(status));
    await settle();
    return { page, said, shown, following };
  }

  test("shows what a desktop that was slow to answer bound as soon as the shell tells of it", async () => {
    const { page, said, shown, following } = await follow();
    expect(shown).toEqual([{ text: notBound, route: "portal" }]);

    said.mockResolvedValue(bound);
    page.emit("shortcut_changed", null);
    await settle();
    expect(shown.at(-1)).toEqual({ text: bound, route: "portal" });

    // No portal after all: the route that the shell pushed before it told comes with the text.
    said.mockResolvedValue(inGnome);
    Object.assign(page.capabilities, { shortcutRoute: "desktopSettings" });
    page.emit("shortcut_changed", null);
    await settle();
    expect(shown.at(-1)).toEqual({ text: inGnome, route: "desktopSettings" });

    following.stop();
    page.emit("shortcut_changed", null);
    await settle();
    expect(said).toHaveBeenCalledTimes(3);
  });

  test("keeps the newest answer over an older one that comes back after it, and over a failure", async () => {
    const { page, said, shown, following } = await follow();
    let answerFocus!: (text: string) => void;
    said.mockReturnValueOnce(new Promise((resolve) => (answerFocus = resolve)));
    following.read();
    said.mockResolvedValueOnce(bound);
    page.emit("shortcut_changed", null);
    await settle();
    answerFocus(notBound);
    await settle();
    expect(shown.map(({ text }) => text)).toEqual([notBound, bound]);

    said.mockRejectedValueOnce("The check could not run.");
    following.read();
    await settle();
    expect(shown.map(({ text }) => text)).toEqual([notBound, bound]);
  });
});
