import { execFileSync } from "node:child_process";
import { expect, type TestContext, test } from "vitest";
import { startBus } from "../support/bus";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { Orphan } from "../support/orphan";
import { clickTheTabUntilOpen, untilOpeningLogged } from "../support/panels";
import { until } from "../support/wait";
import {
  type Compositor,
  type SessionPointer,
  sessionBackground,
  startCompositor,
  type WaylandSession,
} from "../support/wayland";
import { AppWindow, skipFirstRun } from "../support/window";

/** Shows wherever no window draws. */
const backdrop = sessionBackground;
const screen = { width: 1280, height: 800 };
/** Where the panels stand on that screen, which no bar or dock takes from. */
const edgeFrame = { x: 1216, y: 200, width: 64, height: 400 };
const popoutFrame = { x: 780, y: 40, width: 456, height: 720 };

/** The smallest rectangle that holds every pixel of the screens that is not the backdrop. */
function drawnArea(session: WaylandSession, screens = screen) {
  const picture = session.picture({ x: 0, y: 0, ...screens });
  let [left, top, right, bottom] = [Infinity, Infinity, -Infinity, -Infinity];
  for (let y = 0; y < screens.height; ++y) {
    for (let x = 0; x < screens.width; ++x) {
      if (picture.at(x, y) === backdrop) continue;
      [left, top] = [Math.min(left, x), Math.min(top, y)];
      [right, bottom] = [Math.max(right, x), Math.max(bottom, y)];
    }
  }
  return right < left ? undefined : { left, top, right, bottom };
}

const within = (area: ReturnType<typeof drawnArea>, frame: typeof edgeFrame) =>
  !!area &&
  area.left >= frame.x &&
  area.top >= frame.y &&
  area.right < frame.x + frame.width &&
  area.bottom < frame.y + frame.height;

/** Where the pointer clicks the edge tab. */
const onTheTab = { x: edgeFrame.x + 50, y: edgeFrame.y + 200 };

/**
 * Under mutter, clicks at that point once that X11 window is the one under the pointer there, as
 * it is only once it shows and takes clicks there: the edge tab and the popout's card, only once
 * their page has said where they are.
 */
async function clickOn(
  session: WaylandSession,
  pointer: SessionPointer,
  at: { x: number; y: number },
  window: string,
  what: string,
) {
  let nudge = 0;
  await until(`${what} under the pointer`, async () => {
    // The compositor looks again for what lies under the pointer as it moves.
    await pointer.move(at.x + (nudge++ % 2), at.y);
    return session.xdotool("getmouselocation").endsWith(`window:${Number(window)}`);
  });
  await pointer.click();
}

/**
 * Under mutter, clicks the edge tab and waits for the popout that the click opens. One click
 * only: a second would close it again.
 */
async function clickTheTab(
  session: WaylandSession,
  pointer: SessionPointer,
  window: AppWindow<WaylandSession>,
) {
  const edge = await until("the edge tab", () => session.findWindow("Pelko", "edge"));
  await clickOn(session, pointer, onTheTab, edge, "the edge tab");
  await until("the popout that a click on the tab opens", () => window.invoke("popout_is_open"));
}

type Point = { x: number; y: number };

/**
 * Under sway, has the main window, which fills the screen below the panels, note where the
 * presses that reach it were, and gives what counts those at a point of the screen.
 */
async function notePressesBelow(session: WaylandSession, window: AppWindow<WaylandSession>) {
  await window.run(() => {
    (globalThis as any).presses = [];
    addEventListener("mousedown", ({ clientX, clientY }) =>
      (globalThis as any).presses.push([clientX, clientY]),
    );
  });
  const main = session.swayWindows().find((node) => node.name === "Pelko");
  const origin = { x: main.rect.x + main.window_rect.x, y: main.rect.y + main.window_rect.y };
  return async ({ x, y }: Point): Promise<number> =>
    (await window.run((): [number, number][] => (globalThis as any).presses)).filter(
      ([atX, atY]) => Math.abs(origin.x + atX - x) <= 1 && Math.abs(origin.y + atY - y) <= 1,
    ).length;
}

/** Pelko with its edge tab on, in a session of that compositor of the test's own. */
async function openWithEdgeTab(context: TestContext, compositor: Compositor) {
  const home = new ScratchHome();
  skipFirstRun(home, { edgeTab: true });
  const session = await startCompositor(context, compositor, home, screen);
  return { home, session, window: await AppWindow.open(home, session) };
}

test("on sway the edge tab stands at the screen's edge, the popout shows its card and answers it with Enter, and both go with the tab's setting", async (context) => {
  const { home, session, window } = await openWithEdgeTab(context, "sway");
  session.swaymsg('[title="^Pelko$"]', "move", "scratchpad");
  await until("the main window to go", () => !session.findWindow("Pelko"));

  // Transparent around the tab that it draws, and no wider than its frame.
  await until("the edge tab at the right edge", () => {
    const area = drawnArea(session);
    return within(area, edgeFrame) && area!.right === screen.width - 1;
  });

  const hook = new HookSession(home).request("Bash", { command: "make test" });
  await window.invoke("show_popout");
  await until("the popout's card", () => {
    const picture = session.picture(popoutFrame);
    return picture.longestBrightRun(200) > 150 && picture.at(2, 2) === backdrop;
  });
  expect(within(drawnArea(session), { ...popoutFrame, width: screen.width - popoutFrame.x })).toBe(
    true,
  );
  await until("the card to be answered", async () => {
    session.press("Return");
    return (await window.invoke("get_state")).deck.length === 0;
  });
  expect((await hook.result).output.hookSpecificOutput.decision.behavior).toBe("allow");

  // Wayland shows no client a press on another window, but the keyboard that such a press takes.
  session.swaymsg("scratchpad", "show");
  await until("the main window", () => session.findWindow("Pelko"));
  await until("the popout to close", async () => !(await window.invoke("popout_is_open")));
  await window.click("Settings");
  await window.setSwitch("Show the tab on the screen edge", false);
  await until("the saved setting", () => home.readJson(".pelko/settings.json").edgeTab === false);
  session.swaymsg('[title="^Pelko$"]', "move", "scratchpad");
  await until("nothing on the screen", () => drawnArea(session) === undefined);
});

test.for([
  { tab: "with a card waiting", answered: false },
  { tab: "while the tab turns its spinner", answered: true },
])(
  "on sway the edge tab follows its screen as its mode changes, $tab",
  async ({ answered }, context) => {
    const home = new ScratchHome();
    skipFirstRun(home, { edgeTab: true });
    const wide = { width: 1024, height: 600 };
    const session = await startCompositor(context, "sway", home, wide);
    const window = await AppWindow.open(home, session);
    session.swaymsg('[title="^Pelko$"]', "move", "scratchpad");
    await until("the main window to go", () => !session.findWindow("Pelko"));
    // The tab stands still while a card waits; once the card is answered the agent works, and the
    // tab draws frame after frame.
    new HookSession(home).request("Bash", { command: "make test" });
    await until("the card", async () => (await window.invoke("get_state")).deck.length === 1);
    if (answered) {
      await window.invoke("show_popout");
      await until("the card to be answered", async () => {
        session.press("Return");
        return (await window.invoke("get_state")).deck.length === 0;
      });
      await window.invoke("close_popout");
    }
    /** Whether the tab is drawn at the right edge of a screen of that width, and nothing else. */
    const tabAtEdgeOf = (width: number) => {
      const area = drawnArea(session, { width, height: wide.height });
      const frame = { ...edgeFrame, x: width - edgeFrame.width, y: (wide.height - 400) / 2 };
      return within(area, frame) && area!.right === width - 1;
    };
    await until("the edge tab at the right edge", () => tabAtEdgeOf(wide.width));
    const shots = process.env.PELKO_SCREENSHOTS;
    const shot = answered ? "spinner" : "card";
    if (shots) session.screenshot(`${shots}/sway-edge-tab-${shot}-1024x600.png`);
    // Narrower, the tab's last place lies beyond the screen.
    for (const width of [800, 1024, 800]) {
      session.swaymsg("output", "HEADLESS-1", "mode", `${width}x${wide.height}`);
      await until(`the edge tab at the right edge of ${width} points`, () => tabAtEdgeOf(width));
    }
    if (shots) session.screenshot(`${shots}/sway-edge-tab-${shot}-800x600.png`);
  },
);

test("on sway the popout that the last answer empties keeps nothing of the card painted below what it shrank to", async (context) => {
  const { home, session, window } = await openWithEdgeTab(context, "sway");
  session.swaymsg('[title="^Pelko$"]', "move", "scratchpad");
  await until("the main window to go", () => !session.findWindow("Pelko"));
  // Where the card's buttons are, below the empty deck that follows it, and clear of its shadow.
  const belowTheDeck = { x: popoutFrame.x + 40, y: popoutFrame.y + 620, width: 380, height: 80 };
  const showsOnlyBackdrop = () => {
    const picture = session.picture(belowTheDeck);
    for (let y = 0; y < picture.height; ++y)
      for (let x = 0; x < picture.width; ++x) if (picture.at(x, y) !== backdrop) return false;
    return true;
  };
  const shots = process.env.PELKO_SCREENSHOTS;

  new HookSession(home).request("Bash", { command: "make test" });
  await window.invoke("show_popout");
  await until(
    "the card's buttons",
    () => session.picture(belowTheDeck).longestBrightRun(200) > 150,
  );
  if (shots) session.screenshot(`${shots}/sway-popout-card.png`);
  await until("the card to be answered", async () => {
    session.press("Return");
    return (await window.invoke("get_state")).deck.length === 0;
  });
  await until("the backdrop where the buttons were", showsOnlyBackdrop);
  if (shots) session.screenshot(`${shots}/sway-popout-all-clear.png`);
  // Painting afresh goes through the toolkit's own sizing, which complains of misuse.
  expect(window.driver.stderr).not.toMatch(/Gtk-CRITICAL|Gtk-WARNING/);
});

test("on sway the popout that an answer makes shorter keeps its shadow soft, with no edge of where it was on the way", async (context) => {
  const { home, session, window } = await openWithEdgeTab(context, "sway");
  session.swaymsg('[title="^Pelko$"]', "move", "scratchpad");
  await until("the main window to go", () => !session.findWindow("Pelko"));
  // Around the popout's lower left corner, where the shorter card's shadow falls.
  const corner = { x: popoutFrame.x - 10, y: popoutFrame.y + 620, width: 80, height: 100 };
  /**
   * The most pixels in one line that step sharply from their neighbours across the next line, in
   * the shadow over the backdrop: one line of the shadow is drawn darker than the next where the
   * shadow at an earlier height lies below it.
   */
  const straightestStep = () => {
    const picture = session.picture(corner);
    const colour = (x: number, y: number) => {
      const value = parseInt(picture.at(x, y).slice(1), 16);
      return { red: value >> 16, green: (value >> 8) & 0xff, blue: value & 0xff };
    };
    /** Blue, as the backdrop is, whether darker or not: no grey of the popout's border. */
    const isShadow = ({ red, green, blue }: ReturnType<typeof colour>) =>
      blue - red >= 0x40 && green - red >= 0x18;
    const steps = (x: number, y: number, dx: number, dy: number) => {
      const [here, next] = [colour(x, y), colour(x + dx, y + dy)];
      return isShadow(here) && isShadow(next) && Math.abs(here.blue - next.blue) > 12;
    };
    let most = 0;
    for (let x = 0; x + 1 < corner.width; ++x) {
      let count = 0;
      for (let y = 0; y < corner.height; ++y) count += Number(steps(x, y, 1, 0));
      most = Math.max(most, count);
    }
    for (let y = 0; y + 1 < corner.height; ++y) {
      let count = 0;
      for (let x = 0; x < corner.width; ++x) count += Number(steps(x, y, 0, 1));
      most = Math.max(most, count);
    }
    return most;
  };

  /**
   * However slowly a busy machine draws the spring's frames, the popout has come to rest, and
   * painted afresh, once the corner has held still for a second.
   */
  const cornerAtRest = (what: string | (() => string)) => {
    let [last, lastChanged] = [session.picture(corner), Date.now()];
    return until(what, () => {
      const now = session.picture(corner);
      if (!now.equals(last)) [last, lastChanged] = [now, Date.now()];
      return Date.now() - lastChanged >= 1000;
    });
  };

  // A strip inside the long card, whichever height it has, and above the shorter one, where only
  // the shorter one's shadow falls on the backdrop: blue, where the card is grey.
  const aboveTheShortCard = {
    x: popoutFrame.x + 100,
    y: popoutFrame.y + 268,
    width: 250,
    height: 4,
  };
  const showsOnlyBackdrop = () => {
    const picture = session.picture(aboveTheShortCard);
    for (let y = 0; y < picture.height; ++y)
      for (let x = 0; x < picture.width; ++x) {
        const value = parseInt(picture.at(x, y).slice(1), 16);
        if ((value & 0xff) < 1.5 * (value >> 16) + 4) return false;
      }
    return true;
  };

  const script = Array.from({ length: 80 }, (_, line) => `echo line ${line} of a long script`);
  new HookSession(home).request("Bash", { command: script.join("\n") });
  new HookSession(home).request("Bash", { command: "make test" });
  const { deck } = await until("both cards", async () => {
    const state = await window.invoke("get_state");
    return state.deck.length === 2 && state;
  });
  await window.invoke("show_popout");
  await until("the long card", () => session.picture(popoutFrame).longestBrightRun(200) > 150);
  const long = deck.find((card: { id: string }) => JSON.stringify(card).includes("long script"));
  // Answered once the popout has come to rest, its card settles into the shorter one's place.
  await cornerAtRest("the popout to come to rest with the long card");
  expect(showsOnlyBackdrop()).toBe(false);
  await window.invoke("answer", { answer: { cardId: long.id, action: "primary" } });
  // Both cards end at the same height, so their soft shadows at the corner are the same.
  await until("the long card to go", showsOnlyBackdrop);
  await cornerAtRest(() => `the popout to come to rest, with ${straightestStep()} pixels in line`);
  expect(straightestStep()).toBeLessThanOrEqual(3);
  const shots = process.env.PELKO_SCREENSHOTS;
  if (shots) session.screenshot(`${shots}/sway-popout-shorter-card.png`);
});

test("on sway the panels stay at the right edge of the first screen when another comes to its left", async (context) => {
  const { session, window } = await openWithEdgeTab(context, "sway");
  session.swaymsg('[title="^Pelko$"]', "move", "scratchpad");
  await until("the edge tab", () => within(drawnArea(session), edgeFrame));

  session.swaymsg("create_output");
  session.swaymsg("output", "HEADLESS-2", "resolution", "1280x800", "position", "0", "0");
  session.swaymsg("output", "HEADLESS-1", "position", "1280", "0");
  // A panel follows its screen by itself; placed again, it must stay there.
  await until("the popout placed on the moved screen", async () => {
    await window.invoke("show_popout");
    const lines = window.driver.stderr.match(/popout shell open: .*/g) ?? [];
    return lines.at(-1)?.includes(" screen=0(1280x800@1280,0) ");
  });
  const both = { width: 2 * screen.width, height: screen.height };
  const panels = { ...popoutFrame, x: screen.width + popoutFrame.x, width: 500 };
  await until("both panels on the first screen, at its right edge", () => {
    const area = drawnArea(session, both);
    return within(area, panels) && area!.right === both.width - 1;
  });
});

test("on sway a click on the edge tab opens the popout, which a click on its card keeps open from the first moment, and a press beside the card reaches the window below", async (context) => {
  const { home, session, window } = await openWithEdgeTab(context, "sway");
  new HookSession(home).request("Bash", { command: "make test" });
  await window.waitForText("make test");
  const pressesAt = await notePressesBelow(session, window);
  // The popout takes the keyboard as it comes on the screen.
  const mainHasKeyboard = () => window.run(() => document.hasFocus());
  const pointer = await session.pointer();
  const onTheCard = { x: popoutFrame.x + 228, y: popoutFrame.y + 500 };
  const aboveTheCard = { x: popoutFrame.x + 20, y: popoutFrame.y + 20 };
  /**
   * Clicks on the card, then above it, where the window below takes the press. Each client hears
   * of presses in turn, so once the window below has that second one, it would have had the first.
   */
  const clickTheCardThenBeside = async (opened: Promise<string>) => {
    const before = await pressesAt(aboveTheCard);
    await pointer.move(onTheCard.x, onTheCard.y);
    await pointer.click();
    expect(await window.invoke("popout_is_open")).toBe(true);
    // A press outside in the first moments after an opening is taken for one meant for what was
    // there before.
    await opened;
    await pointer.move(aboveTheCard.x, aboveTheCard.y);
    await pointer.click();
    await until("the press above the card", async () => (await pressesAt(aboveTheCard)) > before);
    expect(await pressesAt(onTheCard)).toBe(0);
    await until("the popout to close", async () => !(await window.invoke("popout_is_open")));
  };

  await until("the main window's keyboard", mainHasKeyboard);
  await pointer.move(onTheTab.x, onTheTab.y);
  const withoutPopout = session.picture(popoutFrame);
  const openedByTheTab = untilOpeningLogged(window);
  await clickTheTabUntilOpen(pointer, window, () => pressesAt(onTheTab));
  await until("the popout on the screen", async () => !(await mainHasKeyboard()));
  // Its page tells where its card is once the card has come in and rests.
  let last = withoutPopout;
  await until("the popout's card at rest", () => {
    const picture = session.picture(popoutFrame);
    const resting = picture.equals(last) && !picture.equals(withoutPopout);
    last = picture;
    return resting;
  });
  await clickTheCardThenBeside(openedByTheTab);

  // Its page said, as the card went, that nothing takes presses; it says otherwise only once the
  // card has come in again, but a press on the card meanwhile must not go below.
  await until("the window below to have the keyboard", mainHasKeyboard);
  await pointer.move(onTheCard.x, onTheCard.y);
  const opened = untilOpeningLogged(window);
  await window.invoke("show_popout");
  await until("the popout on the screen again", async () => !(await mainHasKeyboard()));
  await clickTheCardThenBeside(opened);
});

test("on sway the popout's diagnostic line tells whether the window in front fills the screen", async (context) => {
  const { session, window } = await openWithEdgeTab(context, "sway");
  /** The diagnostic line of the popout's next opening. */
  const open = async () => {
    const line = untilOpeningLogged(window);
    await window.invoke("show_popout");
    return line;
  };

  /** Whether sway has given the keyboard to that window, which then is the one in front. */
  const isFocused = (title: string) =>
    session.swayWindows().some((node) => node.name === title && node.focused);

  session.launch("zenity", ["--info", "--title=Elsewhere", "--text=elsewhere"]);
  await until("the other window in front", () => isFocused("Elsewhere"));
  const line = await open();
  expect(line).toContain(" desktop=sway window=layer:overlay ");
  expect(line).toContain(" frontmost_fs=false ");
  await window.invoke("close_popout");
  session.swaymsg('[title="^Elsewhere$"]', "fullscreen", "enable");
  await until("it in front again", () => isFocused("Elsewhere"));
  // Pelko hears of it as sway tells its clients, which may be after sway has answered us.
  await until("an opening whose line tells of it", async () => {
    await window.invoke("close_popout");
    return (await open()).includes(" frontmost_fs=true ");
  });
});

test("on GNOME the edge tab and the popout place themselves through XWayland, a click on the tab opens the popout and leaves the keyboard with the window that had it, a click on the card and Enter answer it, a press on another window or on the bare desktop closes it, and both go with the tab's setting", async (context) => {
  const { home, session, window } = await openWithEdgeTab(context, "mutter");
  const main = session.findWindow("Pelko")!;
  session.xdotool("windowminimize", "--sync", main);

  const edge = await until("the edge tab", () => session.findWindow("Pelko", "edge"));
  await until("the edge tab at the right edge", () => {
    const frame = session.frameOf(edge);
    return frame.x === edgeFrame.x && frame.y === edgeFrame.y;
  });
  expect(session.frameOf(edge)).toEqual(edgeFrame);

  const hook = new HookSession(home).request("Bash", { command: "make test" });
  await window.waitForText("make test");
  // Clicks as the compositor has a user's.
  const pointer = await session.pointer();
  const hasKeyboard = (window: string) => session.xdotool("getwindowfocus") === window;
  const other = await openElsewhere(session, pointer);
  await until("the other window's keyboard", () => hasKeyboard(other.window));
  await clickTheTab(session, pointer, window);
  const popout = await until("the popout", () => session.findWindow("Pelko", "popout"));
  expect(session.frameOf(popout)).toEqual(popoutFrame);
  await until("the popout's card", () => {
    const picture = session.picture({ x: 0, y: 0, width: 456, height: 720 }, popout);
    return picture.longestBrightRun(200) > 150;
  });
  expect(hasKeyboard(other.window)).toBe(true);
  // The other window hears what it answers only with Enter, which the end of the test presses.
  session.type("kept");

  // Until its page has said where its card is, a click there would reach the backdrop below.
  const onTheCard = { x: popoutFrame.x + 140, y: popoutFrame.y + 410 };
  await clickOn(session, pointer, onTheCard, popout, "the card");
  await until("the popout's keyboard", () => hasKeyboard(popout));
  expect((await window.invoke("get_state")).deck).toHaveLength(1);
  await until("the card to be answered", async () => {
    session.press("Return");
    return (await window.invoke("get_state")).deck.length === 0;
  });
  expect((await hook.result).output.hookSpecificOutput.decision.behavior).toBe("allow");

  // The keyboard that another window takes is the only sign of a press on it.
  await untilBackdropBelowAll(session);
  await clickOn(session, pointer, other.at, other.window, "the other window");
  await until(
    "a press on another window to close the popout",
    async () => !(await window.invoke("popout_is_open")),
  );
  await until("the backdrop to go", () => !session.findWindow("Pelko", "backdrop"));

  // No X11 window is where the compositor draws its bare desktop, and the keyboard stays.
  await until("the other window's keyboard", () => hasKeyboard(other.window));
  const opened = untilOpeningLogged(window);
  await window.invoke("show_popout");
  const backdrop = await untilBackdropBelowAll(session);
  // A press outside in the first moments after an opening is taken for one meant for what was
  // there before.
  await opened;
  await clickOn(session, pointer, { x: 100, y: 100 }, backdrop, "the backdrop");
  await until(
    "the press on the bare desktop to close the popout",
    async () => !(await window.invoke("popout_is_open")),
  );
  await until("the backdrop to go", () => !session.findWindow("Pelko", "backdrop"));
  expect(hasKeyboard(other.window)).toBe(true);
  session.press("Return");
  await until("the typed text in the other window", () => other.program.stdout === "kept\n");

  session.xdotool("windowactivate", "--sync", main);
  await window.click("Settings");
  await window.setSwitch("Show the tab on the screen edge", false);
  await until("the saved setting", () => home.readJson(".pelko/settings.json").edgeTab === false);
  await until("the panels to go", () => !session.findWindow("Pelko", "edge"));
  expect(session.findWindow("Pelko", "popout")).toBeUndefined();
  expect(session.findWindow("Pelko", "backdrop")).toBeUndefined();
});

/** Under mutter, waits until the popout's backdrop shows below every other X11 window. */
function untilBackdropBelowAll(session: WaylandSession): Promise<string> {
  return until("the backdrop below every other window", () => {
    const backdrop = session.findWindow("Pelko", "backdrop");
    const stacking = execFileSync("xprop", ["-root", "_NET_CLIENT_LIST_STACKING"], {
      env: session.env,
      encoding: "utf8",
    });
    // From the bottom up.
    const lowest = stacking.match(/0x[0-9a-f]+/)?.[0];
    return !!backdrop && !!lowest && Number(lowest) === Number(backdrop) && backdrop;
  });
}

test("on sway the edge tab lets presses beside it through each time it comes back", async (context) => {
  const { session, window } = await openWithEdgeTab(context, "sway");
  // The main window below counts the presses that reach it, and shows one colour, against which
  // the tab's dark body stands out.
  const pressesAt = await notePressesBelow(session, window);
  await window.run(() => {
    const cover = document.createElement("div");
    cover.style.cssText = "position: fixed; inset: 0; z-index: 2147483647; background: #ff00ff";
    document.body.append(cover);
  });
  const setEdgeTab = async (edgeTab: boolean) => {
    const { settings } = await window.invoke("get_state");
    await window.invoke("set_settings", { settings: { ...settings, edgeTab }, base: settings });
  };
  const pointer = await session.pointer();
  /** How many of the edge frame's pixels the tab's body takes. */
  const tabPixels = () => {
    const picture = session.picture(edgeFrame);
    const isDark = (pixel: string) =>
      [1, 3, 5].every((at) => parseInt(pixel.slice(at, at + 2), 16) < 0x30);
    let dark = 0;
    for (let y = 0; y < edgeFrame.height; ++y)
      for (let x = 0; x < edgeFrame.width; ++x) if (isDark(picture.at(x, y))) ++dark;
    return dark;
  };
  await until("the edge tab", () => tabPixels() > 1000);
  const besideTheTab = { x: edgeFrame.x + 6, y: edgeFrame.y + 200 };
  const awayFromTheTab = { x: screen.width / 2, y: screen.height / 2 };

  // Each showing is a new surface, which must take the tab's outline again, though its page says
  // nothing new.
  for (let showing = 1; showing <= 4; ++showing) {
    await setEdgeTab(false);
    await until("the edge tab to go", () => tabPixels() === 0);
    await setEdgeTab(true);
    await until("the edge tab", () => tabPixels() > 1000);
    // A press beside the tab, and then one well away from it, which the window below takes. Each
    // client hears of presses in turn, so once it has the second it would have had the first. The
    // pointer, away from the frame, shows in none of its pictures.
    await until(`press ${showing} beside the tab to reach the window below`, async () => {
      const away = await pressesAt(awayFromTheTab);
      await pointer.move(besideTheTab.x, besideTheTab.y);
      await pointer.click();
      await pointer.move(awayFromTheTab.x, awayFromTheTab.y);
      await pointer.click();
      await until(
        "the press away from the tab",
        async () => (await pressesAt(awayFromTheTab)) > away,
      );
      return (await pressesAt(besideTheTab)) === showing;
    });
  }
});

test("on GNOME the popout that the custom shortcut's command opens takes the keyboard at the time that its launcher gave, though another window had the user's last click", async (context) => {
  const home = new ScratchHome({ GSETTINGS_BACKEND: "keyfile" });
  skipFirstRun(home, { edgeTab: true });
  const session = await startCompositor(context, "mutter", home, screen);
  // The second start reaches the first one on the session bus.
  home.env.DBUS_SESSION_BUS_ADDRESS ??= await startBus(home, "session");
  const window = await AppWindow.open(home, session);
  session.xdotool("windowminimize", "--sync", session.findWindow("Pelko")!);
  const hook = new HookSession(home).request("Bash", { command: "make test" });
  await window.waitForText("make test");

  // Pelko has seen a click of the user's, on its tab; another window a later one.
  const pointer = await session.pointer();
  await clickTheTab(session, pointer, window);
  await window.invoke("close_popout");
  await until("the popout to go", () => !session.findWindow("Pelko", "popout"));
  const elsewhere = await openElsewhere(session, pointer);
  const untouched = userTime(session, elsewhere.window);
  // One click: one that it heard after its time was read would be later than the launcher's.
  await clickOn(session, pointer, elsewhere.at, elsewhere.window, "the other window");
  const clicked = await until("the time of the click on it", () => {
    const time = userTime(session, elsewhere.window);
    return time !== untouched && time;
  });

  // A launcher that saw the user's keys after that click says so, as the toolkit's do. Until
  // Pelko has written its entry, the command reads as empty, which would start nothing.
  const command = await until(
    "the custom shortcut",
    () =>
      execFileSync("gsettings", ["get", `${keysSchema}.custom-keybinding:${ourEntry}`, "command"], {
        env: home.env,
        encoding: "utf8",
      })
        .trim()
        .slice(1, -1) || undefined,
  );
  const launched = { ...home.env, DESKTOP_STARTUP_ID: `_TIME${clicked + 1}` };
  new Orphan("/bin/sh", ["-c", command], { env: launched });
  const popout = await until("the popout that the shortcut's command opens", () =>
    session.findWindow("Pelko", "popout"),
  );
  // A key that went to the other window would close it, and give the popout the keyboard after.
  await until("the keyboard", () => session.xdotool("getwindowfocus") === popout);
  // The popout's page takes keys once it has heard that the popout opened.
  await until("the card to be answered", async () => {
    session.press("Return");
    return (await window.invoke("get_state")).deck.length === 0;
  });
  expect((await hook.result).output.hookSpecificOutput.decision.behavior).toBe("allow");
});

/**
 * Opens another application's X11 window, whose toolkit notes the time of a click on it where we
 * can read it, and puts the pointer on its text, beside its buttons.
 */
async function openElsewhere(session: WaylandSession, pointer: SessionPointer) {
  const x11 = { ...session.env, GDK_BACKEND: "x11" };
  const program = new Orphan("zenity", ["--entry", "--title=Elsewhere", "--text=elsewhere"], {
    env: x11,
  });
  const window = await until(
    "the other window",
    () =>
      session.xdotool("search", "--onlyvisible", "--name", "^Elsewhere$").split("\n").at(-1) ||
      undefined,
  );
  const frame = session.frameOf(window);
  const at = { x: frame.x + 30, y: frame.y + 20 };
  await pointer.move(at.x, at.y);
  return { program, window, at };
}

const keysSchema = "org.gnome.settings-daemon.plugins.media-keys";
const ourEntry = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/pelko/";

/** The X server's time of the user's last press or key on that X11 window, as its toolkit set it. */
function userTime(session: WaylandSession, window: string): number | undefined {
  const property = (id: string, name: string) =>
    execFileSync("xprop", ["-id", id, name], { env: session.env, encoding: "utf8" });
  const holder = property(window, "_NET_WM_USER_TIME_WINDOW").match(/window id # (0x[0-9a-f]+)/);
  const time = property(holder?.[1] ?? window, "_NET_WM_USER_TIME").match(/= (\d+)/);
  return time ? Number(time[1]) : undefined;
}
