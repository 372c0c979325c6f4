import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { expect, test, vi } from "vitest";
import { type Frame, outerFrameOf, VirtualDesktop } from "../support/desktop";
import { ScratchHome, withoutBrowser } from "../support/home";
import { HookSession } from "../support/hook";
import { agentProgram, dbusmock, program } from "../support/programs";
import { outOfReach } from "../support/reach";
import { until } from "../support/wait";
import { startCompositor } from "../support/wayland";
import { AppWindow, type Display, skipFirstRun } from "../support/window";

/** The lowest screens that Pelko opens on, where its least height would not fit. */
const screens = [
  { width: 1024, height: 600 },
  { width: 800, height: 600 },
];

const trayWatcher = "org.kde.StatusNotifierWatcher";

/** Calls a method of the tray's watcher, which gives false until it is on the bus. */
function trayCall(home: ScratchHome, method: string, ...args: string[]) {
  const call = ["call", "--session", "-d", trayWatcher, "-o", "/StatusNotifierWatcher"];
  const options = { env: home.env, stdio: "pipe" } as const;
  try {
    execFileSync("gdbus", [...call, "-m", method, "--", ...args], options);
    return true;
  } catch {
    return false;
  }
}

const within = (inner: Frame, outer: Frame) =>
  inner.x >= outer.x &&
  inner.y >= outer.y &&
  inner.x + inner.width <= outer.x + outer.width &&
  inner.y + inner.height <= outer.y + outer.height;

/**
 * Goes through the pages of the main window, the first-use ones first, then the deck with a card,
 * its chat, a new chat, routines and settings, and expects each to keep every control within reach.
 */
async function walkThePages(home: ScratchHome, window: AppWindow<Display>) {
  const reach = () => window.run(outOfReach);
  await window.waitForText("Every agent. One deck.");
  expect(await reach()).toEqual([]);
  await window.click("Set up Pelko");
  await window.waitForText("Computer only");
  expect(await reach()).toEqual([]);

  const { settings } = await window.invoke("get_state");
  await window.invoke("set_settings", { settings: { ...settings, setupDone: true } });
  new HookSession(home).request("Bash", { command: "make test" });
  await window.waitForText("make test");
  expect(await reach()).toEqual([]);

  const { sessions } = await window.invoke("get_state");
  const pages = [`#/thread/${sessions[0].id}`, "#/new", "#/routines", "#/settings"];
  for (const page of pages) {
    await window.run((hash) => void (location.hash = hash), page);
    await until(`the page ${page}`, async () => (await window.run(() => location.hash)) === page);
    // Its content comes in after the route.
    await until(`every control of ${page} within reach`, async () => (await reach()).length === 0);
  }
}

test.each(screens)(
  "under Openbox on a screen of $width × $height the main window opens within it, title bar and all, and every page keeps its controls within reach",
  async (screen) => {
    const home = new ScratchHome();
    const desktop = await VirtualDesktop.start(home, screen);
    const window = await AppWindow.open(home, desktop);
    const id = desktop.findWindow("Pelko")!;
    await until("the window within the screen", () =>
      within(desktop.outerFrameOf(id), { x: 0, y: 0, ...screen }),
    );
    // The page fills the window, no larger than it.
    const { height } = desktop.frameOf(id);
    await expect.poll(() => window.run(() => innerHeight)).toBe(height);
    await walkThePages(home, window);
  },
);

/** Runs in the page: whether it lies at its top, its headline below the bar and its button in sight. */
function opensAtTop() {
  const scroller = document.querySelector("main")!;
  const bar = document.querySelector("header")!.getBoundingClientRect();
  const headline = document.querySelector("h1")!.getBoundingClientRect();
  const focused = document.activeElement as HTMLElement;
  return {
    scrolled: scroller.scrollTop,
    headlineBelowBar: headline.top >= bar.bottom,
    focused: focused.innerText,
    inSight: focused.getBoundingClientRect().bottom <= innerHeight,
  };
}

/** Runs in the page: whether the sidebar shows, and where the deck's headline lies. */
function deckLayout() {
  const { left, top } = [...document.querySelectorAll("h1, h2")]
    .find((heading) => heading.textContent === "All clear.")!
    .getBoundingClientRect();
  const sidebar = document.querySelector<HTMLElement>("#sidebar");
  return { sidebar: Boolean(sidebar && !sidebar.hidden), left, top };
}

test("under Openbox on a screen of 1024 × 600 the first run's pages open at their top, and the deck that follows holds still as set-up settles", async () => {
  const screen = screens[0]!;
  const home = new ScratchHome();
  fs.mkdirSync(home.path(".claude"));
  const desktop = await VirtualDesktop.start(home, screen);
  const window = await AppWindow.open(home, desktop);
  await window.waitForText(/Found on this computer\s+CC\s+Claude Code/);
  // Whether a phone can be offered is known, as the welcome tells.
  await window.waitForText("set PELKO_RELAY_URL");
  const atTop = (button: string) => ({
    scrolled: 0,
    headlineBelowBar: true,
    focused: button,
    inSight: true,
  });
  const shots = process.env.PELKO_SCREENSHOTS;
  expect(await window.run(opensAtTop)).toEqual(atTop("Set up Pelko"));
  if (shots) desktop.screenshot(`${shots}/first-run-welcome-1024x600.png`);
  await window.click("Set up Pelko");
  await window.waitForText("Where should cards appear?");
  expect(await window.run(opensAtTop)).toEqual(atTop("Connect agents"));
  if (shots) desktop.screenshot(`${shots}/first-run-destination-1024x600.png`);

  await window.click("Computer only");
  await window.click("Connect agents");
  await window.click("Connect 1");
  // Each later step is left as it is, from the keyboard, until set-up has none left. A key
  // pressed while the last answer is still on its way does nothing, so it is pressed again.
  const stepShown = async () => (await window.text()).match(/Setup, \d of \d/)?.[0];
  let step: string | undefined = await until("the second step", stepShown);
  while (step) {
    const left: string = step;
    step = await until(`the step after ${left}`, async () => {
      await window.press("Left");
      const next = await vi
        .waitFor(async () => ((await stepShown()) === left ? Promise.reject() : stepShown()), {
          timeout: 2_000,
        })
        .catch(() => left);
      return next === left ? false : [next];
    }).then(([next]) => next);
  }
  await window.waitForText("All clear.");
  // The last answer is in, and waits out its undo time before set-up counts as done.
  await window.waitForText("Undo the last one with Z");
  const afterAnswer = await window.run(deckLayout);
  await until("the saved set-up", () => home.readJson(".pelko/settings.json").setupDone);
  await window.waitForText("You're set.");
  if (shots) desktop.screenshot(`${shots}/first-run-done-1024x600.png`);
  expect(await window.run(deckLayout)).toEqual(afterAnswer);
  expect(afterAnswer.sidebar).toBe(true);
});

test("under Openbox a main window that the user made as high as the screen, or maximised, keeps that through a close and a second start that opens it again", async () => {
  const screen = screens[0]!;
  const home = new ScratchHome();
  skipFirstRun(home);
  const desktop = await VirtualDesktop.start(home, screen);
  // With a tray to stay in, a close hides the window rather than quitting.
  const tray = dbusmock(["--session", trayWatcher, "/StatusNotifierWatcher", trayWatcher]);
  desktop.launch(tray.command, tray.args, tray.env);
  const registration = [trayWatcher, "RegisterStatusNotifierItem", "s", "", ""];
  const addMethod = "org.freedesktop.DBus.Mock.AddMethod";
  await until("the tray", () => trayCall(home, addMethod, ...registration));
  const window = await AppWindow.open(home, desktop);
  const id = desktop.findWindow("Pelko")!;
  const state = () =>
    execFileSync("xprop", ["-id", id, "_NET_WM_STATE"], { env: home.env, encoding: "utf8" });
  /** Closes the window, opens it again as a second start does, and gives its frame then. */
  const closeAndOpen = async () => {
    await desktop.closeUntilHidden(id, "Pelko");
    expect(await desktop.launch(program("pelko-automated")).exited).toBe(0);
    await until("the window again", () => desktop.findWindow("Pelko"));
    // Whatever it did on opening is drawn once its page has drawn twice since.
    await window.run(
      () => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))),
    );
    return desktop.outerFrameOf(id);
  };

  // As high as the screen, frame and all, by the user's hand, once the window manager framed it.
  const around = await until(
    "the window in its frame",
    () => desktop.outerFrameOf(id).height - desktop.frameOf(id).height,
  );
  desktop.xdotool("windowsize", "--sync", id, 900, screen.height - around);
  const resized = await until("the window as high as the screen", () => {
    const now = desktop.outerFrameOf(id);
    return now.height === screen.height && now;
  });
  expect(await closeAndOpen()).toEqual(
    expect.objectContaining({ width: resized.width, height: resized.height }),
  );

  // Maximised by a double click on its title bar.
  const top = desktop.outerFrameOf(id);
  desktop.xdotool("mousemove", top.x + 300, top.y + 8, "click", "--repeat", 2, "--delay", 80, 1);
  await until("the window maximised", () => state().includes("_NET_WM_STATE_MAXIMIZED_VERT"));
  const maximised = await until("the window across the screen", () => {
    const now = desktop.outerFrameOf(id);
    return now.height === screen.height && now.width === screen.width && now;
  });
  expect(await closeAndOpen()).toEqual(maximised);
  expect(state()).toMatch(/_NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ/);
});

test("under GNOME on a screen of 1024 × 600 the main window opens within it, title bar and all, and every page keeps its controls within reach", async (context) => {
  const screen = screens[0]!;
  const home = new ScratchHome();
  const session = await startCompositor(context, "mutter", home, screen);
  const window = await AppWindow.open(home, session);
  const id = session.findWindow("Pelko")!;
  await until("the window within the screen", () =>
    within(outerFrameOf(session.env, id), { x: 0, y: 0, ...screen }),
  );
  await walkThePages(home, window);
});

test("under sway on a screen of 1024 × 600 the main window is drawn within its tile, and every page keeps its controls within reach", async (context) => {
  const screen = screens[0]!;
  const home = new ScratchHome();
  const session = await startCompositor(context, "sway", home, screen);
  const window = await AppWindow.open(home, session);
  // Sway cuts a window to its tile, whose room it tells.
  const room = () =>
    session.swayWindows().find((node) => node.name === "Pelko" && node.visible).window_rect;
  await until("the page within its tile", async () => {
    const [width, height] = await window.run(() => [innerWidth, innerHeight]);
    return width <= room().width && height <= room().height;
  });
  await walkThePages(home, window);
});

/**
 * Runs in the page: of the elements that show these texts, those that lie, wholly or in part,
 * outside the window or behind the edge of a box around them that clips what it holds.
 */
function hiddenOf(texts: string[]): string[] {
  const clips = (element: Element) => getComputedStyle(element).overflowY !== "visible";
  const elements = [...document.querySelectorAll<HTMLElement>("button, p, code, span, div")];
  return texts.filter((text) => {
    const shown = elements.find((element) => element.innerText?.trim() === text);
    if (!shown) return true;
    const box = shown.getBoundingClientRect();
    const frames = [{ top: 0, bottom: innerHeight }];
    for (let up = shown.parentElement; up; up = up.parentElement)
      if (clips(up)) frames.push(up.getBoundingClientRect());
    return frames.some(({ top, bottom }) => box.top < top || box.bottom > bottom);
  });
}

test.each(screens)(
  "under Openbox on a screen of $width × $height the first run's sign-in keeps the address, and the button that copies it, in view where no browser opens",
  async (screen) => {
    const home = new ScratchHome({ CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1" });
    home.install("claude", agentProgram("claude"));
    withoutBrowser(home);
    const desktop = await VirtualDesktop.start(home, screen);
    const window = await AppWindow.open(home, desktop);
    await window.click("Set up Pelko");
    await window.click("Computer only");
    await window.click("Connect agents");
    await window.click("Connect 1");
    await window.click("Sign in to Claude");
    const hint = "If no browser opened, open this address in one to sign in:";
    await window.waitForText(hint);
    const address = await until("the address", () =>
      window.run(() =>
        [...document.querySelectorAll("code")]
          .map((code) => code.innerText.trim())
          .find((text) => text.startsWith("https://")),
      ),
    );
    expect(address).toMatch(/^https:\/\/\S+\/oauth\/authorize\?/);
    // The page settles once the address has come in.
    await new Promise((resolve) => setTimeout(resolve, 400));
    const shots = process.env.PELKO_SCREENSHOTS;
    if (shots) desktop.screenshot(`${shots}/sign-in-${screen.width}x${screen.height}.png`);
    expect(await window.run(hiddenOf, [hint, address, "Copy address"])).toEqual([]);
  },
);
