import { execFileSync } from "node:child_process";
import { expect, test } from "vitest";
import { VirtualDesktop } from "../support/desktop";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun, windowWithACard } from "../support/window";

/** Shows wherever a panel leaves its window transparent, or is cut out of it. */
const backdrop = "#3a6ea5";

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

test("the popout draws its whole card whether or not a compositor runs, and as one comes and goes", async () => {
  // The fault lay in the accelerated drawing that a desktop with a graphics card uses.
  const { window, desktop } = await windowWithACard(AppWindow.openAccelerated);
  desktop.xdotool("windowminimize", "--sync", desktop.findWindow("Pelko")!);
  await desktop.showBackdrop(backdrop);
  window.desktop.press("ctrl+alt+space");
  const popout = await until("the popout", () => desktop.findWindow("Pelko", "popout"));

  // The card's main button is the one wide light area; around the card the backdrop shows.
  const drawnWhole = () => {
    const picture = desktop.picture(desktop.frameOf(popout));
    return picture.longestBrightRun(200) > 150 && picture.at(2, 2) === backdrop;
  };
  await until("the card without a compositor", drawnWhole);
  const compositor = desktop.launchTestProgram("xcompmgr");
  await until("the card with one", drawnWhole);
  await compositor.kill();
  await until("the card once it has gone", drawnWhole);
});

/** The edge tab, looked at beside its left side at mid height, where its outline is straight. */
async function edgeTabOn(desktop: VirtualDesktop) {
  const edge = await until("the edge tab", () => desktop.findWindow("Pelko", "edge"));
  const { x, y, width, height } = desktop.frameOf(edge);
  // The tab is 44 points wide at the window's right.
  const [left, middle] = [x + width - 44, y + height / 2];
  const isClearBeside = () => {
    const picture = desktop.picture({ x: left - 4, y: middle, width: 4, height: 1 });
    return [0, 1, 2, 3].every((at) => picture.at(at, 0) === backdrop);
  };
  // Clear beside it holds before the tab has drawn too, so its body must show first.
  await until("the edge tab's outline", () => {
    const inside = desktop.picture({ x: left + 4, y: middle, width: 4, height: 1 });
    return [0, 1, 2, 3].every((at) => inside.at(at, 0) !== backdrop) && isClearBeside();
  });
  return {
    isClearBeside,
    /** Hovering leans the tab aside, where it once left traces of its outline. */
    async leanAndBack(): Promise<void> {
      desktop.xdotool("mousemove", left + 20, middle);
      await until("the tab to lean", () => !isClearBeside());
      desktop.xdotool("mousemove", 600, 450);
      await until("the tab to come back", isClearBeside);
    },
  };
}

/** Whether nothing but the backdrop shows in that part of the screen. */
function isBare(desktop: VirtualDesktop, part: Parameters<VirtualDesktop["picture"]>[0]): boolean {
  const picture = desktop.picture(part);
  return Array.from({ length: part.width * part.height }, (_, at) =>
    picture.at(at % part.width, Math.floor(at / part.width)),
  ).every((pixel) => pixel === backdrop);
}

test("without a compositor the panels show what they draw, after it moves and where it reaches past them", async () => {
  const home = new ScratchHome();
  skipFirstRun(home, { edgeTab: true });
  const desktop = await VirtualDesktop.start(home);
  const window = await AppWindow.open(home, desktop);
  desktop.xdotool("windowminimize", "--sync", desktop.findWindow("Pelko")!);
  await desktop.showBackdrop(backdrop);
  const tab = await edgeTabOn(desktop);

  // A card that needs the user nudges the tab aside and back.
  new HookSession(home).request("AskUserQuestion", {
    questions: [{ question: "Ship it?", options: [{ label: "Yes" }, { label: "No" }] }],
  });
  await window.waitForText("Ship it?");
  window.desktop.press("ctrl+alt+space");
  const popout = await until("the popout", () => desktop.findWindow("Pelko", "popout"));
  await until("its keyboard", () => desktop.xdotool("getwindowfocus") === popout);
  const frame = desktop.frameOf(popout);
  await until("the card", () => desktop.picture(frame).longestBrightRun(200) > 150);

  // The list of commands is wider than the room that the card leaves it.
  window.desktop.press("slash");
  const pastTheCard = { ...frame, x: frame.x + frame.width - 28 + 2, width: 1 };
  await until("the whole list of commands", () => !isBare(desktop, pastTheCard));
  expect(tab.isClearBeside()).toBe(true);

  // A compositor that comes later finds the panels unable to be transparent, and keeps them cut.
  desktop.launchTestProgram("xcompmgr");
  await until("the compositor", () => desktop.xdotool("search", "--name", "^xcompmgr$"));
  for (const _ of [1, 2]) await tab.leanAndBack();
});

test("panels made beside a compositor leave nothing where they moved, and draw whole once it goes", async () => {
  const home = new ScratchHome();
  skipFirstRun(home, { edgeTab: true });
  const desktop = await VirtualDesktop.start(home);
  delete home.env.WEBKIT_DISABLE_COMPOSITING_MODE;
  const compositor = desktop.launchTestProgram("xcompmgr");
  await until("the compositor", () => desktop.xdotool("search", "--name", "^xcompmgr$"));
  const window = await AppWindow.open(home, desktop);
  new HookSession(home).request("Bash", { command: "make test" });
  await window.waitForText("make test");
  desktop.xdotool("windowminimize", "--sync", desktop.findWindow("Pelko")!);
  await desktop.showBackdrop(backdrop);
  const tab = await edgeTabOn(desktop);
  for (const _ of [1, 2]) await tab.leanAndBack();

  window.desktop.press("ctrl+alt+space");
  const popout = await until("the popout", () => desktop.findWindow("Pelko", "popout"));
  await compositor.kill();
  const shape = () =>
    execFileSync("xwininfo", ["-shape", "-id", popout], { env: home.env }).toString();
  // Cut to nothing, until the page has said what it draws.
  await until("the popout to be cut to its card", () =>
    /Window shape extents: +[1-9]/.test(shape()),
  );
  const frame = desktop.frameOf(popout);
  await until("the card without a compositor", () => {
    const picture = desktop.picture(frame);
    return picture.longestBrightRun(200) > 150 && picture.at(2, 2) === backdrop;
  });
});
