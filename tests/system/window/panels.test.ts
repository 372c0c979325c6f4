import { execFileSync } from "node:child_process";
import { expect, test } from "vitest";
import { ScratchHome } from "../support/home";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

test("neither the window manager nor another program can resize the edge tab or the popout", async () => {
  const home = new ScratchHome();
  skipFirstRun(home, { edgeTab: true });
  const window = await AppWindow.open(home);
  const { desktop } = window;
  const edge = await until("the edge tab", () => desktop.findWindow("Pelko", "edge"));
  await window.invoke("show_popout");
  const popout = await until("the popout", () => desktop.findWindow("Pelko", "popout"));
  const offers = (panel: string) =>
    execFileSync("xprop", ["-id", panel, "_NET_WM_ALLOWED_ACTIONS"], { env: home.env }).toString();

  for (const panel of [edge, popout]) {
    const { width, height } = desktop.frameOf(panel);
    expect(offers(panel)).toMatch(/= _NET_WM_ACTION/);
    expect(offers(panel)).not.toContain("_NET_WM_ACTION_RESIZE");
    // The window manager takes requests in turn, so the size has been refused once it has moved.
    desktop.xdotool("windowsize", panel, 300, 300, "windowmove", "--sync", panel, 100, 100);
    expect(desktop.frameOf(panel)).toMatchObject({ x: 100, y: 100, width, height });
  }
});
