import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { expect, test } from "vitest";
import { VirtualDesktop } from "../support/desktop";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { dbusmock, program, watcherTemplate } from "../support/programs";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

const watcher = "org.kde.StatusNotifierWatcher";
const notifications = "org.freedesktop.Notifications";
const pathOf = (name: string) => `/${name.replace("org.kde.", "").replaceAll(".", "/")}`;

/** Calls a method on the test's session bus, and gives the reply as gdbus prints it. */
function busCall(home: ScratchHome, to: string, path: string, method: string, ...args: string[]) {
  const call = ["call", "--session", "-d", to, "-o", path, "-m", method, "--", ...args];
  return execFileSync("gdbus", call, { env: home.env, encoding: "utf8", stdio: "pipe" });
}

/** Starts a service of python3-dbusmock. Its output names every call that it gets. */
async function mockService(
  home: ScratchHome,
  desktop: VirtualDesktop,
  name: string,
  args: string[],
) {
  const started = dbusmock(["--session", ...args]);
  const mock = desktop.launch(started.command, started.args, started.env);
  const control = (method: string, ...args: string[]) =>
    busCall(home, name, pathOf(name), `org.freedesktop.DBus.Mock.${method}`, ...args);
  await until(name, () => control("GetCalls"));
  return { mock, control };
}

test("the edge tab keeps out of the way and leaves the keyboard where it was, and the popout that it opens answers a card once clicked, as the shortcut's does at once", async () => {
  const home = new ScratchHome();
  skipFirstRun(home, { edgeTab: true });
  const window = await AppWindow.open(home);
  const { desktop } = window;
  const main = desktop.findWindow("Pelko")!;
  const popoutShows = () => desktop.findWindow("Pelko", "popout");
  const hasKeyboard = (window: string) => desktop.xdotool("getwindowfocus") === window;
  const hook = new HookSession(home).request("Bash", { command: "make test" });
  await window.waitForText("make test");

  const edge = await until("the edge tab", () => desktop.findWindow("Pelko", "edge"));
  expect(desktop.frameOf(edge)).toEqual({ x: 1376, y: 250, width: 64, height: 400 });
  desktop.xdotool("windowmove", "--sync", main, 160, 30, "windowminimize", "--sync", main);
  const under = (x: number, y: number) =>
    desktop.xdotool("mousemove", x, y, "getmouselocation").split("window:")[1];
  await until("the tab's shape", () => under(1430, 450) !== under(600, 450));
  expect(under(1380, 260)).toBe(under(600, 450));

  // Another program's text field has the keyboard, and keeps it while the tab opens the popout.
  const other = desktop.launch("zenity", ["--entry", "--title=Elsewhere", "--text=elsewhere"]);
  const elsewhere = await until("the other window", () => desktop.findWindow("Elsewhere"));
  await until("its keyboard", () => hasKeyboard(elsewhere));
  desktop.click(1430, 450);
  const popout = await until("the popout", popoutShows);
  // Its diagnostic line tells what this desktop has.
  const line = await until(
    "the opening's line",
    () => window.driver.stderr.match(/popout shell open: .*/)?.[0],
  );
  expect(line).toMatch(
    /^popout shell open: cause=tab desktop=Openbox window=x11:utility,above,sticky nonactivating=true .* screen=0\(1440x\d+@0,0\) visible=true frontmost_fs=false /,
  );
  const frame = desktop.frameOf(popout);
  await until("the card", () => desktop.picture(frame).longestBrightRun(200) > 150);
  expect(hasKeyboard(elsewhere)).toBe(true);
  desktop.type("kept");
  desktop.press("Return");
  await until("the typed text in the other window", () => other.stdout === "kept\n");
  expect(await window.invoke("popout_is_open")).toBe(true);
  expect((await window.invoke("get_state")).deck).toHaveLength(1);

  // A click on the card's question, beside its buttons, gives the popout the keyboard for the card's keys.
  // Until its page has said where its card is, a click there would reach the desktop below.
  const question = { x: frame.x + 140, y: frame.y + 410 };
  await until("the card to take clicks", () => under(question.x, question.y) !== under(20, 20));
  desktop.click(question.x, question.y);
  await until("the popout's keyboard", () => hasKeyboard(popout));
  expect((await window.invoke("get_state")).deck).toHaveLength(1);
  await until("the card to be answered", async () => {
    desktop.press("Return");
    return (await window.invoke("get_state")).deck.length === 0;
  });
  expect((await hook.result).output.hookSpecificOutput.decision.behavior).toBe("allow");
  await until("a press outside to close it", () => (desktop.click(20, 20), !popoutShows()));

  // The shortcut asks for the popout's keys itself.
  window.desktop.press("ctrl+alt+space");
  const opened = await until("the popout", popoutShows);
  await until("its keyboard", () => hasKeyboard(opened));
  window.desktop.press("Escape");
  await until("the popout to close", () => !popoutShows());

  // Without the keyboard, the popout that the tab opened still hears a press on the window that has it.
  desktop.launch("zenity", ["--entry", "--title=Typing", "--text=typing"]);
  const typing = await until("another text window", () => desktop.findWindow("Typing"));
  await until("its keyboard", () => hasKeyboard(typing));
  desktop.click(1430, 450);
  await until("the popout", popoutShows);
  const { x, y, width } = desktop.frameOf(typing);
  await until(
    "a press on that window to close it",
    () => (desktop.click(x + width / 2, y + 15), !popoutShows()),
  );
  expect(hasKeyboard(typing)).toBe(true);
});

test("a card changes the tray item and raises a notification that leads back to it", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const desktop = await VirtualDesktop.start(home);
  const tray = await mockService(home, desktop, watcher, [watcher, pathOf(watcher), watcher]);
  tray.control("AddMethod", watcher, "RegisterStatusNotifierItem", "s", "", "");
  const daemon = await mockService(home, desktop, notifications, ["-t", "notification_daemon"]);
  const window = await AppWindow.open(home, desktop);

  const item = await until("the tray item", () => tray.mock.stdout.match(/Item "(.*)"/)?.[1]);
  const ask = (path: string, method: string, ...args: string[]) =>
    busCall(home, "app.pelko.Pelko", path, method, ...args);
  const property = (name: string) =>
    ask(item, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name);
  const menu = () =>
    ask(`${item}/Menu`, "com.canonical.dbusmenu.GetLayout", "0", "-1", "['label']");
  const icon = () => fs.readFileSync(property("IconName").split("'")[1]!);
  const idOf = (label: string) => menu().match(new RegExp(`(\\d+), \\{'label': <'${label}'>`))?.[1];
  const registrations = (mock: { stdout: string }) =>
    mock.stdout.match(/RegisterStatusNotifierItem/g)?.length ?? 0;
  expect(menu()).toMatch(/Nothing needs you.*Open the deck.*Routines.*Settings.*Quit Pelko/);
  const closedRing = icon();
  const [settingsId, quitId] = [idOf("Settings"), idOf("Quit Pelko")];

  await desktop.closeUntilHidden(desktop.findWindow("Pelko")!, "Pelko");
  new HookSession(home).request("AskUserQuestion", {
    questions: [{ question: "Use <b> & co?", options: [{ label: "Yes" }, { label: "No" }] }],
  });
  await expect.poll(() => daemon.mock.stdout).toContain(' needs you" "Use &lt;b&gt; &amp; co?"');
  await expect.poll(() => property("Title")).toContain("Pelko: 1 needs you");
  expect(icon().equals(closedRing)).toBe(false);
  // The item changed in place: registered once, its entries under the ids that they had.
  expect(menu()).toMatch(/1 needs you.*Open the deck.*Routines.*Settings.*Quit Pelko/);
  expect([idOf("Settings"), idOf("Quit Pelko")]).toEqual([settingsId, quitId]);
  expect(registrations(tray.mock)).toBe(1);
  // A second status line comes in above the rest, which keep their ids.
  const busy = new HookSession(home, "busy");
  await busy.send("UserPromptSubmit", { prompt: "Build it" });
  await expect.poll(menu).toMatch(/1 needs you.*1 working.*Open the deck.*Settings.*Quit Pelko/);
  expect([idOf("Settings"), idOf("Quit Pelko")]).toEqual([settingsId, quitId]);
  // And goes again.
  await busy.send("Stop", { last_assistant_message: "Built." });
  await expect.poll(menu).toMatch(/'2 need you'>.*Open the deck.*Settings.*Quit Pelko/);
  expect(menu()).not.toContain("working");
  expect([idOf("Settings"), idOf("Quit Pelko")]).toEqual([settingsId, quitId]);
  expect(registrations(tray.mock)).toBe(1);

  await until("a click to bring the window back", () => {
    daemon.control("EmitSignal", notifications, "ActionInvoked", "us", "[<uint32 1>, <'default'>]");
    return desktop.findWindow("Pelko");
  });

  ask(`${item}/Menu`, "com.canonical.dbusmenu.Event", settingsId!, "clicked", "<0>", "0");
  await expect.poll(() => window.run(() => location.hash)).toBe("#/settings");

  // A tray that starts again hears of the item once more.
  await tray.mock.kill();
  const again = await mockService(home, desktop, watcher, ["-t", watcherTemplate(home)]);
  await until("the item to register again", () => registrations(again.mock) === 1);
  expect(registrations(tray.mock)).toBe(1);
});

/** Holds Ctrl+Alt+Space on the X server, whatever the lock keys, as another program would. */
const grabKeys = `
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XStringToKeysym.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong] + [ctypes.c_int] * 3
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(display, x.XStringToKeysym(b"space"))
for locks in (0, 2, 16, 18):
    x.XGrabKey(display, code, 4 | 8 | locks, x.XDefaultRootWindow(display), 1, 1, 1)
x.XSync(display, 0)
print("grabbed", flush=True)
sys.stdin.read()
`;

test("keys that another program held at the start are Pelko's once it lets go of them", async () => {
  const home = new ScratchHome();
  const desktop = await VirtualDesktop.start(home);
  const holder = desktop.launch("/usr/bin/python3", ["-c", grabKeys]);
  await until("the other program's grab", () => holder.stdout === "grabbed\n");
  const window = await AppWindow.open(home, desktop);
  const closeCard = async () => {
    const { deck } = await window.invoke("begin_setup", { destination: "mac" });
    return deck.find((card: { id: string }) => card.id === "setup-close")?.body as string;
  };
  await expect
    .poll(() => window.invoke("shortcut_status"))
    .toMatch(/^Another app is using this shortcut/);
  expect(await closeCard()).toContain("Pelko could not take `Ctrl+Alt+Space`");

  await holder.kill();
  // Settings, asking why it does nothing, takes the keys that are free now.
  await expect.poll(() => window.invoke("shortcut_status")).toBeNull();
  expect(await closeCard()).toContain("`Ctrl+Alt+Space` opens the top card from anywhere.");
  window.desktop.press("ctrl+alt+space");
  await until("the popout", () => desktop.findWindow("Pelko", "popout"));
});

test("a quit from the tray whose last save fails says so in a dialog, and ends as a failure", async (context) => {
  const home = new ScratchHome();
  fs.mkdirSync(home.data, { recursive: true, mode: 0o700 });
  const mount = (...words: string[]) => execFileSync("mount", words, { stdio: "pipe" });
  try {
    mount("-t", "tmpfs", "-o", "size=1m,mode=0700", "pelko-data", home.data);
  } catch (error) {
    context.skip(`no folder can be mounted here: ${(error as Error).message}`);
  }
  let mounts = 1;
  try {
    skipFirstRun(home);
    const desktop = await VirtualDesktop.start(home);
    const tray = await mockService(home, desktop, watcher, [watcher, pathOf(watcher), watcher]);
    tray.control("AddMethod", watcher, "RegisterStatusNotifierItem", "s", "", "");
    // The application itself: the WebDriver would end it with its window.
    const application = desktop.launch(program("pelko"));
    await until("the main window", () => desktop.findWindow("Pelko"));
    const item = await until("the tray item", () => tray.mock.stdout.match(/Item "(.*)"/)?.[1]);
    const ask = (method: string, ...args: string[]) =>
      busCall(home, "app.pelko.Pelko", `${item}/Menu`, `com.canonical.dbusmenu.${method}`, ...args);
    const quitId = ask("GetLayout", "0", "-1", "['label']").match(
      /(\d+), \{'label': <'Quit Pelko'>/,
    )?.[1];

    // A read-only view laid over the data folder binds every path, as a failing disk does.
    mount("--bind", "-o", "ro", home.data, home.data);
    mounts++;
    await new HookSession(home, "lost").send("Stop", { last_assistant_message: "Unsaved." });
    await until("a failed save", () => application.stderr.includes("Read-only file system"));
    ask("Event", quitId!, "clicked", "<0>", "0");

    const title = "Pelko couldn’t save";
    const dialog = await until("the dialog", () => desktop.findWindow(title));
    // Its windows, which would show a deck that nothing serves any more, are gone first.
    await until("the main window to hide", () => !desktop.findWindow("Pelko"));
    await desktop.closeUntilHidden(dialog, title);
    expect(await application.exited).toBe(1);
    expect(application.stderr).toContain(
      `Pelko: Pelko could not save its last changes to ${home.data}; what changed since its last ` +
        "save is lost.",
    );
  } finally {
    for (; mounts > 0; mounts--) execFileSync("umount", ["--lazy", home.data]);
  }
});
