import { expect, type TestContext, test } from "vitest";
import { ScratchHome } from "../support/home";
import { clickTheTabUntilOpen, untilOpeningLogged } from "../support/panels";
import { dbusmock, program, watcherTemplate } from "../support/programs";
import { until } from "../support/wait";
import { startCompositor, type WaylandSession, windowLayer } from "../support/wayland";
import { AppWindow, skipFirstRun } from "../support/window";

const screen = { width: 1280, height: 800 };
/** Where the panels stand on that screen. */
const edgeFrame = { x: 1216, y: 200, width: 64, height: 400 };
const popoutFrame = { x: 780, y: 40, width: 456, height: 720 };

/** Where kwin keeps the desktop: below the windows and the layers below them. */
const desktopLayer = 0;

/** What kwin shows above the windows that is no window: the layer surfaces, by their frames. */
function layerSurfaces(session: WaylandSession) {
  return session
    .kwinWindows()
    .filter((window) => window.layer > windowLayer)
    .map(({ x, y, width, height }) => ({ x, y, width, height }));
}

/** Whether kwin shows a layer surface at that frame. */
function showsLayer(session: WaylandSession, frame: typeof edgeFrame) {
  return layerSurfaces(session).some((shown) => JSON.stringify(shown) === JSON.stringify(frame));
}

const kglobalaccel = ["-d", "org.kde.kglobalaccel"];

/**
 * The entries of kglobalaccel that hold Pelko's shortcut: each by the component that Plasma's
 * portal made for it, and the keys of the shortcut as Qt's key codes.
 */
/** Presses the popout's shortcut of a component, as kglobalaccel does when its keys are pressed. */
function pressPopoutShortcut(session: WaylandSession, component: string) {
  const method = "org.kde.kglobalaccel.Component.invokeShortcut";
  session.gdbus(...kglobalaccel, "-o", component, "-m", method, "popout");
}

function heldEntries(session: WaylandSession) {
  const listing = session.gdbus(
    ...kglobalaccel,
    ...["-o", "/kglobalaccel", "-m", "org.kde.KGlobalAccel.allComponents"],
  );
  return (listing.match(/\/component\/\w+/g) ?? []).flatMap((component) => {
    const method = "org.kde.kglobalaccel.Component.allShortcutInfos";
    const shortcuts = session.gdbus(...kglobalaccel, "-o", component, "-m", method);
    const popout = shortcuts.match(
      /\('popout', "Open Pelko's pop-out with the top card", [^[]*\[([\d, ]*)\]/,
    );
    return popout ? [{ component, keys: popout[1]!.split(", ").filter(Boolean).map(Number) }] : [];
  });
}

/** The keys that kglobalaccel holds for Pelko's shortcut, and the component that holds them. */
function heldKeys(session: WaylandSession) {
  return heldEntries(session)[0];
}

// Qt's codes for the modifiers and the key of Control+Shift+K.
const qtControl = 0x04000000;
const qtShift = 0x02000000;
const qtKeyK = 0x4b;
const qtKeyL = 0x4c;
const qtKeyM = 0x4d;

/** Pelko on kwin with Control+Shift+K as its shortcut, once kglobalaccel holds the keys. */
async function startHoldingKeysK(context: TestContext) {
  const home = new ScratchHome();
  skipFirstRun(home, { shortcut: "Control+Shift+KeyK" });
  const session = await startCompositor(context, "kwin", home, screen);
  const first = await AppWindow.open(home, session);
  const held = await until("kglobalaccel to hold the shortcut", () => heldKeys(session));
  return { home, session, first, held };
}

test("on KDE Plasma the panels are layer surfaces at their frames, Plasma's own portal binds the keys that the user set, and kglobalaccel's press of them opens and closes the popout", async (context) => {
  const home = new ScratchHome();
  skipFirstRun(home, { edgeTab: true, shortcut: "Control+Shift+KeyK" });
  const session = await startCompositor(context, "kwin", home, screen);
  const window = await AppWindow.open(home, session);

  // The main window fits the screen, which is lower than the window would be.
  const main = session.kwinWindows().find((shown) => shown.caption === "Pelko")!;
  expect(main.x).toBeGreaterThanOrEqual(0);
  expect(main.y).toBeGreaterThanOrEqual(0);
  expect(main.x + main.width).toBeLessThanOrEqual(screen.width);
  expect(main.y + main.height).toBeLessThanOrEqual(screen.height);

  await until("the edge tab", () => layerSurfaces(session).length === 1);
  expect(layerSurfaces(session)).toEqual([edgeFrame]);

  const held = await until("kglobalaccel to hold the shortcut", () => heldKeys(session));
  expect(held.keys).toEqual([qtControl | qtShift | qtKeyK]);
  await expect
    .poll(() => window.invoke("shortcut_status"))
    .toBe(
      "Your desktop holds this shortcut for Pelko as Ctrl+Shift+K, and its keyboard settings can change it.",
    );

  const press = () => pressPopoutShortcut(session, held.component);
  press();
  await until("the popout", () => window.invoke("popout_is_open"));
  await until("the popout on the screen", () => layerSurfaces(session).length === 2);
  expect(layerSurfaces(session)).toEqual(expect.arrayContaining([edgeFrame, popoutFrame]));
  press();
  await until("the popout to close", async () => !(await window.invoke("popout_is_open")));
  await until("the popout off the screen", () => layerSurfaces(session).length === 1);
});

test("on KDE Plasma a press on Plasma's desktop reaches it and gives it the keyboard, which closes the popout, while a press on the popout's card keeps it open", async (context) => {
  const home = new ScratchHome();
  skipFirstRun(home, { edgeTab: true });
  const session = await startCompositor(context, "kwin", home, screen);
  // Kwin treats it as Plasma's own desktop, by the role it takes.
  const desktop = session.launch(program("pelko-plasma-desktop"), [
    String(screen.width),
    String(screen.height),
  ]);
  await until("the desktop", () => {
    if (desktop.stderr) throw new Error(desktop.stderr.trim());
    return session.kwinWindows().find((shown) => shown.caption === "Desktop");
  });
  // Unframed, as Plasma's desktop is, also where kwin has a decoration to draw.
  expect(session.kwinWindows().find((shown) => shown.caption === "Desktop")).toEqual(
    expect.objectContaining({ layer: desktopLayer, x: 0, y: 0, ...screen }),
  );
  const window = await AppWindow.open(home, session);
  session.minimizeKwinWindow(session.findWindow("Pelko")!);
  await until("the edge tab", () => showsLayer(session, edgeFrame));

  /** How many presses the desktop has had at that point of the screen, which it fills. */
  const pressesAt = ({ x, y }: { x: number; y: number }) =>
    desktop.stdout.split("\n").filter((line) => line === `press ${x} ${y}`).length;
  const keyboards = () => desktop.stdout.split("\n").filter((line) => line === "keyboard").length;
  const pointer = await session.pointer();
  const onTheTab = { x: edgeFrame.x + 50, y: edgeFrame.y + 200 };
  await pointer.move(onTheTab.x, onTheTab.y);
  const opened = untilOpeningLogged(window);
  await clickTheTabUntilOpen(pointer, window, () => pressesAt(onTheTab));
  // The pointer stays on the tab, whose label may show beside it too.
  await until("the popout on the screen", () => showsLayer(session, popoutFrame));
  // A press outside in the first moments after an opening is taken for one meant for what was
  // there before; by then the card has come in, and its page has told where it is.
  await opened;
  const onTheCard = { x: popoutFrame.x + 228, y: popoutFrame.y + 360 };
  await pointer.move(onTheCard.x, onTheCard.y);
  await pointer.click();
  expect(await window.invoke("popout_is_open")).toBe(true);

  // The press reaches the desktop too, where an icon would take it. The desktop hears of presses in
  // turn, so once it has this one, it would have had one on the card before.
  const keyboardsBefore = keyboards();
  const onTheDesktop = { x: 100, y: 100 };
  await pointer.move(onTheDesktop.x, onTheDesktop.y);
  await pointer.click();
  await until("the press on the desktop", () => pressesAt(onTheDesktop) === 1);
  expect(pressesAt(onTheCard)).toBe(0);
  await until("the desktop to take the keyboard", () => keyboards() > keyboardsBefore);
  await until("the popout to close", async () => !(await window.invoke("popout_is_open")));
  await until("the popout off the screen", () => !showsLayer(session, popoutFrame));
});

test("on KDE Plasma Pelko's shortcut stays one entry of kglobalaccel's through a change of keys in Pelko and two starts, and keeps the keys that the user chose last", async (context) => {
  const { home, session, first, held } = await startHoldingKeysK(context);
  // Listed by that name in Plasma's keyboard settings.
  expect(held).toEqual({ component: "/component/Pelko", keys: [qtControl | qtShift | qtKeyK] });
  const holds = (keys: string) =>
    `Your desktop holds this shortcut for Pelko as ${keys}, and its keyboard settings can change it.`;

  // Other keys in Pelko's settings.
  const { settings } = await first.invoke("get_state");
  await first.invoke("set_settings", { settings: { ...settings, shortcut: "Control+Shift+KeyL" } });
  await expect.poll(() => first.invoke("shortcut_status")).toBe(holds("Ctrl+Shift+L"));
  expect(heldEntries(session)).toEqual([
    { component: held.component, keys: [qtControl | qtShift | qtKeyL] },
  ]);
  // The entry's keys open the popout, as the session that took its name holds them.
  const press = () => pressPopoutShortcut(session, held.component);
  press();
  await until("the popout", () => first.invoke("popout_is_open"));
  press();
  await until("the popout to close", async () => !(await first.invoke("popout_is_open")));

  // And others in Plasma's keyboard settings, which set them so.
  const action = `["${held.component.split("/").pop()}", "popout", "", ""]`;
  const method = "org.kde.KGlobalAccel.setForeignShortcut";
  const keys = `[${qtControl | qtShift | qtKeyM}]`;
  session.gdbus(...kglobalaccel, "-o", "/kglobalaccel", "-m", method, action, keys);
  await expect.poll(() => first.invoke("shortcut_status")).toBe(holds("Ctrl+Shift+M"));
  await first.quit(home);

  const second = await AppWindow.open(home, session);
  await expect.poll(() => second.invoke("shortcut_status")).toBe(holds("Ctrl+Shift+M"));
  expect(heldEntries(session)).toEqual([
    { component: held.component, keys: [qtControl | qtShift | qtKeyM] },
  ]);
  press();
  await until("the popout of the second start", () => second.invoke("popout_is_open"));
});

test("on KDE Plasma a shortcut cleared in Pelko and set anew after a restart binds the new keys, not the ones that kglobalaccel held before", async (context) => {
  const { home, session, first, held } = await startHoldingKeysK(context);
  const { settings } = await first.invoke("get_state");
  await first.invoke("set_settings", { settings: { ...settings, shortcut: "" } });
  await first.quit(home);
  await expect.poll(() => heldEntries(session)).toEqual([]);

  const second = await AppWindow.open(home, session);
  await second.invoke("set_settings", {
    settings: { ...settings, shortcut: "Control+Shift+KeyL" },
  });
  await expect
    .poll(() => second.invoke("shortcut_status"))
    .toBe(
      "Your desktop holds this shortcut for Pelko as Ctrl+Shift+L, and its keyboard settings can change it.",
    );
  expect(heldEntries(session)).toEqual([
    { component: held.component, keys: [qtControl | qtShift | qtKeyL] },
  ]);
});

test("on KDE Plasma without its tray the window starts without a complaint of the toolkit's, and the tray item waits for a watcher to come", async (context) => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const session = await startCompositor(context, "kwin", home, screen);
  const window = await AppWindow.open(home, session);
  // Plasma's shell, which keeps the tray, starts later.
  const mock = dbusmock(["--session", "-t", watcherTemplate(home)]);
  const tray = session.launch("/usr/bin/env", [
    ...Object.entries(mock.env).map(([name, value]) => `${name}=${value}`),
    mock.command,
    ...mock.args,
  ]);
  const item = await until("the tray item", () => tray.stdout.match(/Item "(.*)"/)?.[1]);
  const property = (name: string) =>
    session.gdbus(
      ...["-d", "app.pelko.Pelko", "-o", item, "-m", "org.freedesktop.DBus.Properties.Get"],
      ...["org.kde.StatusNotifierItem", name],
    );
  expect([property("Id"), property("Category"), property("Status")]).toEqual([
    "(<'pelko'>,)",
    "(<'ApplicationStatus'>,)",
    "(<'Active'>,)",
  ]);
  expect(window.driver.stderr).not.toMatch(/Gtk-CRITICAL|Gtk-WARNING/);
});
