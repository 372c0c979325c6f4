/**
 * The four desktops that the window tests run Pelko on, so that one test can be a table of them:
 *
 *   test.for(desktops)("on %s …", async (desktop, context) => {
 *     const window = await openOn(context, desktop, home, { width: 800, height: 600, scale: 2 });
 *     await shoot(window, `${desktop}-deck`);   // where PELKO_SCREENSHOTS names a folder
 *   });
 *
 * Openbox runs on X11; mutter (GNOME), kwin (KDE Plasma) and sway are Wayland sessions, of which a
 * test is skipped, with the reason, where that compositor cannot start here.
 */
import type { TestContext } from "vitest";
import { type Picture, VirtualDesktop } from "./desktop";
import type { ScratchHome } from "./home";
import { until } from "./wait";
import { type Compositor, type Screen, startCompositor, type WaylandSession } from "./wayland";
import { AppWindow, type Display } from "./window";

export type Desktop = "openbox" | Compositor;

export const desktops: Desktop[] = ["openbox", "mutter", "kwin", "sway"];

/** Starts Pelko in the home on a desktop of the test's own, of one screen, 1280 × 800 unless said. */
export async function openOn(
  context: TestContext,
  desktop: Desktop,
  home: ScratchHome,
  { width = 1280, height = 800, scale = 1 }: Screen = {},
): Promise<AppWindow<Display>> {
  if (desktop !== "openbox") {
    const session = await startCompositor(context, desktop, home, { width, height, scale });
    return AppWindow.open<Display>(home, session);
  }
  if (scale !== 1) home.env.GDK_SCALE = String(scale);
  return AppWindow.open<Display>(home, await VirtualDesktop.start(home, { width, height }));
}

/**
 * Where PELKO_SCREENSHOTS names a folder, keeps a picture of the screen there once it has settled:
 * of the whole screen, or under mutter of the main window. Kwin lends its screen to no other
 * program, so there it keeps none and says so.
 */
export async function shoot(window: AppWindow<Display>, name: string): Promise<void> {
  const shots = process.env.PELKO_SCREENSHOTS;
  if (!shots) return;
  await new Promise((resolve) => setTimeout(resolve, 400));
  const file = `${shots}/${name}.png`;
  const { desktop } = window;
  if (desktop instanceof VirtualDesktop) return desktop.screenshot(file);
  const session = desktop as WaylandSession;
  if (session.compositor === "kwin") return console.warn(`no picture of ${name}: kwin gives none`);
  const main = session.compositor === "mutter" ? session.findWindow("Pelko") : undefined;
  session.screenshot(file, main);
}

/**
 * What the edge tab shows now, once it shows; undefined under kwin, which gives no picture of its
 * screen. Under sway it is the strip of the screen where the tab stands.
 */
export async function edgeTabPicture(window: AppWindow<Display>): Promise<Picture | undefined> {
  const { desktop } = window;
  if (desktop instanceof VirtualDesktop) {
    const edge = await until("the edge tab", () => desktop.findWindow("Pelko", "edge"));
    return desktop.picture(desktop.frameOf(edge));
  }
  const session = desktop as WaylandSession;
  if (session.compositor === "kwin") return undefined;
  if (session.compositor === "mutter") {
    const edge = await until("the edge tab", () => session.findWindow("Pelko", "edge"));
    const { width, height } = session.frameOf(edge);
    return session.picture({ x: 0, y: 0, width, height }, edge);
  }
  const [{ rect }] = session.swaymsg("-t", "get_outputs");
  return session.picture({ x: rect.width - 64, y: 0, width: 64, height: rect.height });
}
