import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { expect, onTestFinished, type TestContext, test } from "vitest";
import { startBus } from "../support/bus";
import type { VirtualDesktop } from "../support/desktop";
import { ScratchHome } from "../support/home";
import { type Hook, HookSession } from "../support/hook";
import { Orphan } from "../support/orphan";
import { until } from "../support/wait";
import { type Compositor, startCompositor, type WaylandSession } from "../support/wayland";
import { AppWindow, type Display, skipFirstRun } from "../support/window";

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const shots = process.env.PELKO_SCREENSHOTS;

/** Keys as the desktop's user presses them; each call may wait until they went. */
interface Keys {
  press(key: string): void | Promise<void>;
  type(text: string): void | Promise<void>;
}

/** The main window on that desktop, with a command's card on it and a note begun on the card. */
async function withNoteBegun<D extends Display>(home: ScratchHome, display?: D, keys?: Keys) {
  const window = await AppWindow.open<D>(home, display);
  const hook = new HookSession(home).request("Bash", { command: "make release" });
  await window.waitForText("make release");
  await until("the main window's keyboard", () => window.run(() => document.hasFocus()));
  await (keys ?? window.desktop).press("n");
  await (keys ?? window.desktop).type("Begun here");
  await expect
    .poll(() => window.run(() => (document.activeElement as HTMLTextAreaElement | null)?.value))
    .toBe("Begun here");
  return { window, hook };
}

/**
 * Types a note and Return straight after the popout came, as its user does, and sees that the
 * card's agent was told that note: every key went to the popout, none to the main window, which
 * says nothing of the card answered elsewhere.
 */
async function typeAtOnce(
  window: AppWindow<any>,
  keys: Keys,
  hook: Hook,
  screenshot?: (folder: string) => void | Promise<void>,
) {
  await keys.type("Only the docs");
  if (shots && screenshot) {
    // What the user sees of the note, before it goes.
    await pause(500);
    await screenshot(shots);
  }
  await keys.press("Return");
  const { output } = await hook.result;
  expect(output.hookSpecificOutput.decision).toEqual({
    behavior: "deny",
    message: "Only the docs",
  });
  await window.waitForNoText("make release");
  expect(await window.text()).not.toMatch(/answered elsewhere|Not sent/);
}

/** The command that the desktop's own settings are to run for the shortcut, as Settings tells it. */
async function boundCommand(window: AppWindow<any>): Promise<string> {
  const status: string = await until("the command for the shortcut", () =>
    window.invoke("shortcut_status"),
  );
  return status.match(/(?:to this command: |where it runs )(.*?)\.?$/)![1]!;
}

/** A home whose user has been through the first run and kept the edge tab, beside the popout. */
function homeWithTheTab(env: Record<string, string> = {}): ScratchHome {
  const home = new ScratchHome(env);
  skipFirstRun(home, { edgeTab: true });
  return home;
}

test("under Openbox, letters typed straight after the shortcut write the popout's note, also when another window takes the keyboard while the shortcut's keys are down", async () => {
  const home = homeWithTheTab();
  const { window, hook } = await withNoteBegun<VirtualDesktop>(home);
  const { desktop } = window;
  // A person holds the modifiers, taps the key and lets go of them after it.
  desktop.xdotool("keydown", "ctrl+alt", "keydown", "space");
  await pause(120);
  desktop.xdotool("keyup", "space");
  await pause(60);
  desktop.xdotool("keyup", "ctrl+alt");
  const popout = await until("the popout", () => desktop.findWindow("Pelko", "popout"));
  await typeAtOnce(window, desktop, hook, (to) => desktop.screenshot(`${to}/openbox-popout.png`));

  // What a window manager does that defers the popout's keyboard while our grab of the key
  // holds: the popout asks for it again as the key goes up.
  const next = new HookSession(home, "chat-2").request("Bash", { command: "make docs" });
  await window.waitForText("make docs");
  await window.invoke("close_popout");
  await until("the popout to close", () => !desktop.findWindow("Pelko", "popout"));
  const main = desktop.findWindow("Pelko")!;
  desktop.xdotool("keydown", "ctrl+alt", "keydown", "space");
  await until("the popout again", () => desktop.findWindow("Pelko", "popout"));
  desktop.xdotool("windowfocus", main);
  await until("the main window's keyboard", () => desktop.xdotool("getwindowfocus") === main);
  desktop.xdotool("keyup", "space");
  await pause(60);
  desktop.xdotool("keyup", "ctrl+alt");
  await until("the popout's keyboard", () => desktop.xdotool("getwindowfocus") === popout);
  desktop.type("Not yet");
  desktop.press("Return");
  expect((await next.result).output.hookSpecificOutput.decision.message).toBe("Not yet");
});

/** Pelko in a Wayland session of that compositor, with a note begun in its main window. */
async function inSession(
  context: TestContext,
  compositor: Compositor,
  keysOf: (session: WaylandSession) => Keys = (session) => session,
) {
  // GNOME's settings, where Pelko keeps the shortcut's entry there, as a file of the home's.
  const home = homeWithTheTab({ GSETTINGS_BACKEND: "keyfile" });
  const session = await startCompositor(context, compositor, home);
  // A second start reaches the first one on the session bus.
  home.env.DBUS_SESSION_BUS_ADDRESS ??= await startBus(home, "session");
  const keys = keysOf(session);
  return { home, session, keys, ...(await withNoteBegun(home, session, keys)) };
}

test("on sway, letters typed straight after the keys that sway binds to the shortcut's command write the popout's note", async (context) => {
  const { home, session, window, hook } = await inSession(context, "sway");
  const command = await boundCommand(window);
  // Sway runs as a user of its own, who could not reach this one's Pelko: what it runs for the
  // keys marks their press, and the command runs as this user, as sway would run it.
  const marks = fs.mkdtempSync(path.join(os.tmpdir(), "pelko-keys-"));
  onTestFinished(() => fs.rmSync(marks, { recursive: true, force: true }));
  fs.chmodSync(marks, 0o777);
  session.swaymsg(`bindsym --no-repeat Ctrl+Alt+space exec touch ${marks}/pressed`);
  session.press("ctrl+alt+space");
  await until("sway's binding", () => fs.existsSync(`${marks}/pressed`));
  new Orphan("/bin/sh", ["-c", command], { env: home.env });
  await until("the popout", async () => !(await window.run(() => document.hasFocus())));
  await typeAtOnce(window, session, hook, (to) => session.screenshot(`${to}/sway-popout.png`));
});

test("on GNOME, letters typed straight after the shortcut's command opens the popout, with its launcher's startup id, write the popout's note", async (context) => {
  const { home, session, window, hook } = await inSession(context, "mutter");
  const main = session.findWindow("Pelko")!;
  const command = await boundCommand(window);
  // GNOME's settings daemon runs the command for the keys, which mutter alone does not do; its
  // launcher gives it the time of the user's press, after the keys typed in the main window.
  const typed = userTime(session, main);
  new Orphan("/bin/sh", ["-c", command], {
    env: { ...home.env, DESKTOP_STARTUP_ID: `_TIME${typed + 1}` },
  });
  const popout = await until("the popout", () => session.findWindow("Pelko", "popout"));
  await typeAtOnce(window, session, hook, (to) => {
    session.screenshot(`${to}/gnome-popout.png`, popout);
    session.screenshot(`${to}/gnome-main.png`, main);
  });
});

/** The X server's time of the user's last press or key on that X11 window, as its toolkit set it. */
function userTime(session: WaylandSession, window: string): number {
  const property = (id: string, name: string) =>
    execFileSync("xprop", ["-id", id, name], { env: session.env, encoding: "utf8" });
  const holder = property(window, "_NET_WM_USER_TIME_WINDOW").match(/window id # (0x[0-9a-f]+)/);
  return Number(property(holder?.[1] ?? window, "_NET_WM_USER_TIME").match(/= (\d+)/)![1]);
}

test("on KDE Plasma, letters typed straight after the keys that kglobalaccel holds for the shortcut write the popout's note", async (context) => {
  const { session, window, hook, keys } = await inSession(context, "kwin", (session) =>
    session.keyboard(),
  );
  await expect
    .poll(() => window.invoke("shortcut_status"))
    .toMatch(/^Your desktop holds this shortcut for Pelko as /);
  await keys.press("ctrl+alt+space");
  await until("the popout", async () => !(await window.run(() => document.hasFocus())));
  await typeAtOnce(window, keys, hook, (to) => session.screenshot(`${to}/kde-popout.png`));
});
