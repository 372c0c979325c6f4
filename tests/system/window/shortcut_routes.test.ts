import { execFileSync, spawnSync } from "node:child_process";
import { expect, test } from "vitest";
import { VirtualDesktop } from "../support/desktop";
import { ScratchHome } from "../support/home";
import type { Orphan } from "../support/orphan";
import { ShortcutPortal } from "../support/portal";
import { dbusmock, program } from "../support/programs";
import { until } from "../support/wait";
import { sessionBackground, startCompositor } from "../support/wayland";
import { AppWindow, type Display, skipFirstRun } from "../support/window";

const keysSchema = "org.gnome.settings-daemon.plugins.media-keys";
const ourEntry = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/pelko/";
const usersEntry = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

/** A Wayland session's home. The toolkit still draws on the test's X server. */
function waylandHome(env: Record<string, string> = {}): ScratchHome {
  const home = new ScratchHome({ XDG_SESSION_TYPE: "wayland", ...env });
  skipFirstRun(home);
  return home;
}

/** GNOME's settings in the home, as its `gsettings` tool reads and writes them. */
function gnomeSettings(home: ScratchHome) {
  const gsettings = (...args: string[]) =>
    execFileSync("gsettings", args, { env: home.env, encoding: "utf8" }).trim();
  return {
    gsettings,
    ours: (key: string) => gsettings("get", `${keysSchema}.custom-keybinding:${ourEntry}`, key),
  };
}

async function setShortcut(window: AppWindow<Display>, shortcut: string): Promise<void> {
  const { settings } = await window.invoke("get_state");
  await window.invoke("set_settings", { settings: { ...settings, shortcut } });
}

/** How the page hears that the shortcut reaches Pelko, which is known once the portal answers. */
function shortcutRoute(window: AppWindow<Display>): Promise<string> {
  return window.run(() => (globalThis as any).pelko.capabilities.shortcutRoute);
}

/**
 * Whether the window has gained focus since this was called: Settings then asks again in any case,
 * so a test of what it hears unasked checks that it did not.
 */
async function watchFocus(window: AppWindow): Promise<() => Promise<boolean>> {
  await window.run(() => {
    (globalThis as any).focused = false;
    addEventListener("focus", () => ((globalThis as any).focused = true));
  });
  return () => window.run(() => (globalThis as any).focused);
}

/**
 * python3-dbusmock as KDE's kglobalaccel, whose `unregister` runs `body`. Its output holds what it
 * was asked.
 */
async function kglobalaccelStandIn(
  home: ScratchHome,
  desktop: VirtualDesktop,
  body = "ret = True",
): Promise<Orphan> {
  const name = "org.kde.kglobalaccel";
  const standIn = dbusmock(["--session", name, "/kglobalaccel", "org.kde.KGlobalAccel"]);
  const kglobalaccel = desktop.launch(standIn.command, standIn.args, standIn.env);
  const mock = ["call", "--session", "-d", name, "-o", "/kglobalaccel", "-m"];
  const unregister = ["org.kde.KGlobalAccel", "unregister", "ss", "b", body];
  await until("the stand-in for kglobalaccel", () => {
    const add = [...mock, "org.freedesktop.DBus.Mock.AddMethod", "--", ...unregister];
    return spawnSync("gdbus", add, { env: home.env }).status === 0;
  });
  return kglobalaccel;
}

function popoutShows(window: AppWindow): string | undefined {
  return window.desktop.findWindow("Pelko", "popout");
}

test("the portal binds the shortcut, says which keys its user chose, and a press opens the popout", async () => {
  const home = waylandHome();
  const desktop = await VirtualDesktop.start(home);
  const portal = await ShortcutPortal.start(home, desktop, { chosen: "Ctrl+Shift+P" });
  const window = await AppWindow.open(home, desktop);

  await expect.poll(() => shortcutRoute(window)).toBe("portal");
  await until("what the portal bound", () => portal.calls.includes("ListShortcuts"));
  const calls = portal.calls.split("\n");
  const methods = /^\S+ (Register|CreateSession|BindShortcuts|ListShortcuts) /;
  const asked = calls.map((line) => line.match(methods)?.[1]).filter(Boolean);
  expect(asked).toEqual(["Register", "CreateSession", "BindShortcuts", "ListShortcuts"]);
  expect(calls.find((line) => line.includes(" Register "))).toContain('"app.pelko.Pelko"');
  expect(calls.find((line) => line.includes("BindShortcuts"))).toMatch(
    /'popout'.*'preferred_trigger'.*'CTRL\+ALT\+space'/,
  );
  // KDE's portal of Plasma 5.27 binds only what the session is made with.
  expect(calls.find((line) => line.includes("CreateSession"))).toMatch(
    /"shortcuts": .*'popout'.*'preferred_trigger'.*'CTRL\+ALT\+space'/,
  );
  await expect
    .poll(() => window.invoke("shortcut_status"))
    .toBe(
      "Your desktop holds this shortcut for Pelko as Ctrl+Shift+P, and its keyboard settings can change it.",
    );

  portal.press();
  await until("the popout", () => popoutShows(window));
  portal.press();
  await until("the popout to close", () => !popoutShows(window));

  await setShortcut(window, "Shift+Super+KeyJ");
  await until("a new session", () => portal.calls.includes("'SHIFT+LOGO+j'"));
  expect(portal.calls.match(/ Close/g)).toHaveLength(1);
  portal.press();
  await until("the popout from the new session", () => popoutShows(window));

  const sessions = portal.calls.match(/CreateSession/g)!.length;
  await setShortcut(window, "");
  await until("the session to close", () => portal.calls.match(/ Close/g)!.length === 2);
  expect(await window.invoke("shortcut_status")).toBeNull();
  expect(portal.calls.match(/CreateSession/g)).toHaveLength(sessions);
});

test.each([
  [
    "makes the session for the old ones",
    { ways: { createsAfter: 2 }, asked: "CreateSession", closing: [/ Close$/] },
  ],
  // A portal that works on both at once may forget the new one as it lets go of the old.
  [
    "still closes the session for the old ones",
    { ways: { closesAfter: 1 }, asked: "ListShortcuts", closing: [/ Close$/, / Close answered$/] },
  ],
])(
  "keys changed while the portal %s get a session of the same name once it is done, which binds them and hears their press",
  async (_busy, { ways, asked, closing }) => {
    const home = waylandHome();
    const desktop = await VirtualDesktop.start(home);
    const portal = await ShortcutPortal.start(home, desktop, ways);
    const window = await AppWindow.open(home, desktop);
    await until("the portal asked", () => portal.calls.includes(asked));
    await setShortcut(window, "Shift+Super+KeyJ");

    await expect
      .poll(() => window.invoke("shortcut_status"))
      .toBe(
        "Your desktop holds this shortcut for Pelko as SHIFT+LOGO+j, and its keyboard settings can change it.",
      );
    // One at a time, the first closed before the next takes its name.
    const calls = portal.calls.split("\n").filter((line) => / (CreateSession|Close)/.test(line));
    expect(calls).toEqual([
      expect.stringMatching(/CreateSession .*"session_handle_token": "Pelko".*'CTRL\+ALT\+space'/),
      ...closing.map((line) => expect.stringMatching(line)),
      expect.stringMatching(/CreateSession .*"session_handle_token": "Pelko".*'SHIFT\+LOGO\+j'/),
    ]);
    portal.press();
    await until("the popout", () => popoutShows(window));
  },
);

test.each([
  // Changed twice while the portal lets go of the first session: only the newest keys are asked for.
  ["answers the close", { closesAfter: 2, closed: [/ Close$/, / Close answered$/] }],
  // One that never answers is waited for no longer than a call is.
  ["never answers the close", { closesAfter: 60, closed: [/ Close$/] }],
])(
  "keys changed twice while the portal %s get one session, for the newest keys",
  async (_closing, { closesAfter, closed }) => {
    const home = waylandHome();
    const desktop = await VirtualDesktop.start(home);
    const portal = await ShortcutPortal.start(home, desktop, { closesAfter });
    const window = await AppWindow.open(home, desktop);
    await until("the portal asked", () => portal.calls.includes("ListShortcuts"));
    await setShortcut(window, "Shift+Super+KeyJ");
    await until("the old session closing", () => / Close$/m.test(portal.calls));
    await setShortcut(window, "Shift+Super+KeyK");

    await expect
      .poll(() => window.invoke("shortcut_status"), { timeout: 30_000 })
      .toBe(
        "Your desktop holds this shortcut for Pelko as SHIFT+LOGO+k, and its keyboard settings can change it.",
      );
    const calls = portal.calls.split("\n").filter((line) => / (CreateSession|Close)/.test(line));
    expect(calls).toEqual([
      expect.stringMatching(/CreateSession .*'CTRL\+ALT\+space'/),
      ...closed.map((line) => expect.stringMatching(line)),
      expect.stringMatching(/CreateSession .*'SHIFT\+LOGO\+k'/),
    ]);
    portal.press();
    await until("the popout", () => popoutShows(window));
  },
);

test("a kglobalaccel that never answers holds up no change of keys: it is told to forget the old ones, and the session for the new ones is asked for at once", async () => {
  const home = waylandHome();
  const desktop = await VirtualDesktop.start(home);
  const kglobalaccel = await kglobalaccelStandIn(home, desktop, "__import__('time').sleep(600)");
  const portal = await ShortcutPortal.start(home, desktop, { bindsOnCreation: true });
  const window = await AppWindow.open(home, desktop);
  await until("the first session", () => portal.calls.includes("ListShortcuts"));

  await setShortcut(window, "Shift+Super+KeyJ");
  await until("kglobalaccel asked", () =>
    kglobalaccel.stdout.includes('unregister "Pelko" "popout"'),
  );
  // Long before a call that is not answered gives up.
  await expect
    .poll(() => window.invoke("shortcut_status"), { timeout: 20_000 })
    .toBe(
      "Your desktop holds this shortcut for Pelko as SHIFT+LOGO+j, and its keyboard settings can change it.",
    );
});

test("keys changed just before a quit, while the portal still closes the session for the old ones, are told to kglobalaccel, whose next start's session would get the old ones otherwise", async () => {
  const home = waylandHome();
  const desktop = await VirtualDesktop.start(home);
  const kglobalaccel = await kglobalaccelStandIn(home, desktop);
  // It answers the close long after the quit.
  const portal = await ShortcutPortal.start(home, desktop, { closesAfter: 60 });
  const window = await AppWindow.open(home, desktop);
  await until("the first session", () => portal.calls.includes("ListShortcuts"));

  await setShortcut(window, "Shift+Super+KeyJ");
  await until("the old session closing", () => / Close$/m.test(portal.calls));
  await window.quit(home);
  await until("kglobalaccel asked", () =>
    kglobalaccel.stdout.includes('unregister "Pelko" "popout"'),
  );
  expect(portal.calls).not.toMatch(/ Close answered$/m);
});

test("a shortcut cleared in Settings just before a quit is told to kglobalaccel, which would give its keys to the next start's session otherwise, while a start's own keys leave it as it is", async () => {
  const home = waylandHome();
  const desktop = await VirtualDesktop.start(home);
  const kglobalaccel = await kglobalaccelStandIn(home, desktop);
  const portal = await ShortcutPortal.start(home, desktop);
  const window = await AppWindow.open(home, desktop);
  await until("the first session", () => portal.calls.includes("ListShortcuts"));
  const forgets = 'unregister "Pelko" "popout"';
  expect(kglobalaccel.stdout).not.toContain(forgets);

  await setShortcut(window, " ");
  await window.quit(home);
  await until("kglobalaccel asked", () => kglobalaccel.stdout.includes(forgets));
  // The portal tells of the Close in its own output, which may come in after kglobalaccel's.
  await until("the session closed", () => / Close$/m.test(portal.calls));
});

test("a portal that answers only after 10 s holds up neither the window nor the edge tab, and binds the shortcut once it answers, which an open Settings shows at once", async () => {
  const home = waylandHome();
  skipFirstRun(home, { edgeTab: true });
  const desktop = await VirtualDesktop.start(home);
  const portal = await ShortcutPortal.start(home, desktop, { answersAfter: 10 });
  const window = await AppWindow.open(home, desktop);
  await window.run(() => void (location.hash = "#/settings"));
  await until("the edge tab", () => desktop.findWindow("Pelko", "edge"));
  await window.waitForText("Your desktop has not bound this shortcut yet. If it asks, allow it.");
  expect(portal.calls).not.toMatch(/Register|GlobalShortcuts/);
  const focused = await watchFocus(window);

  await window.waitForText(
    "Your desktop holds this shortcut for Pelko as CTRL+ALT+space, and its keyboard settings can change it.",
  );
  expect(await focused()).toBe(false);
  expect(await shortcutRoute(window)).toBe("portal");
  portal.press();
  await until("the popout", () => popoutShows(window));
});

test("when the desktop binds other keys or closes the portal's session an open Settings says so, and a portal that comes back binds the shortcut again", async () => {
  const home = waylandHome();
  const desktop = await VirtualDesktop.start(home);
  const portal = await ShortcutPortal.start(home, desktop);
  const window = await AppWindow.open(home, desktop);
  await window.run(() => void (location.hash = "#/settings"));
  const bound =
    "Your desktop holds this shortcut for Pelko as CTRL+ALT+space, and its keyboard settings can change it.";
  const letGo =
    "Your desktop has let go of this shortcut, so it does nothing now. Change it here, or start " +
    "Pelko again, to ask for it anew.";
  await window.waitForText(bound);

  // Its user binds other keys in the desktop's own settings, or takes them away there.
  const focused = await watchFocus(window);
  portal.rebind("Ctrl+Alt+K");
  await window.waitForText(
    "Your desktop holds this shortcut for Pelko as Ctrl+Alt+K, and its keyboard settings can change it.",
  );
  portal.rebind("");
  await window.waitForText("Your desktop gave this shortcut no keys, so it does nothing yet.");
  expect(await focused()).toBe(false);

  portal.end();
  await window.waitForText(letGo);
  await setShortcut(window, "Shift+Super+KeyJ");
  await window.waitForText("as SHIFT+LOGO+j,");

  await portal.stop();
  await window.waitForText(letGo);
  const again = await ShortcutPortal.start(home, desktop);
  await until("a session on the new portal", () => again.calls.includes("ListShortcuts"));
  expect(again.calls).toMatch(/ Register .*"app\.pelko\.Pelko"/);
  await window.waitForText("as SHIFT+LOGO+j,");
  again.press();
  await until("the popout", () => popoutShows(window));
});

test("where the portal, as KDE's, names the keys only when it lists them, an open Settings never says that the desktop gave the shortcut none", async () => {
  const home = waylandHome();
  const desktop = await VirtualDesktop.start(home);
  await ShortcutPortal.start(home, desktop, { bindsOnCreation: true, listsAfter: 2 });
  const window = await AppWindow.open(home, desktop);
  await window.run(() => void (location.hash = "#/settings"));
  await window.waitForText("as CTRL+ALT+space,");

  // Every text that the row shows from now on, as the page draws it.
  await window.run(() => {
    const shown: string[] = ((globalThis as any).shown = []);
    new MutationObserver(() => {
      const text = document.body.innerText.match(/Your desktop .*/)?.[0];
      if (text && text !== shown.at(-1)) shown.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await setShortcut(window, "Shift+Super+KeyJ");
  await window.waitForText("as SHIFT+LOGO+j,");
  const shown: string[] = await window.run(() => (globalThis as any).shown);
  expect(shown.filter((text) => text.includes("no keys"))).toEqual([]);
  expect(shown.at(-1)).toBe(
    "Your desktop holds this shortcut for Pelko as SHIFT+LOGO+j, and its keyboard settings can change it.",
  );
});

test("a binding whose keys the portal names neither in its answer nor in a list is told as a shortcut without keys", async () => {
  const home = waylandHome();
  const desktop = await VirtualDesktop.start(home);
  await ShortcutPortal.start(home, desktop, { bindsOnCreation: true, listFails: true });
  const window = await AppWindow.open(home, desktop);

  await expect
    .poll(() => window.invoke("shortcut_status"))
    .toContain("Your desktop gave this shortcut no keys, so it does nothing yet.");
});

test.each([
  ["turned down in the portal's dialog", { declined: true }],
  ["for which the portal makes no session, having no backend for it", { creationFails: true }],
])(
  "a binding %s is told as a refusal, in Settings with the command to bind by hand, and so in the first run",
  async (_, portalWays) => {
    const home = new ScratchHome({ XDG_SESSION_TYPE: "wayland" });
    const desktop = await VirtualDesktop.start(home);
    await ShortcutPortal.start(home, desktop, portalWays);
    const window = await AppWindow.open(home, desktop);

    await expect
      .poll(() => window.invoke("shortcut_status"))
      .toBe(
        "Your desktop turned this shortcut down, so it does nothing in Pelko. Change it here to " +
          "ask again, or bind keys in the desktop’s own settings to this command: " +
          `${program("pelko-automated")} --popout`,
      );
    await window.click("Set up Pelko");
    await window.click("Computer only");
    await window.click("Connect agents");
    await window.waitForText(
      "Pelko could not take Ctrl+Alt+Space, so it does nothing yet; Settings says why, and there " +
        "you can pick other keys.",
    );
  },
);

test("on GNOME without the portal the shortcut is a custom one in GNOME's settings, whose command opens the popout", async () => {
  const home = waylandHome({ XDG_CURRENT_DESKTOP: "ubuntu:GNOME", GSETTINGS_BACKEND: "keyfile" });
  const { gsettings, ours } = gnomeSettings(home);
  gsettings("set", keysSchema, "custom-keybindings", `['${usersEntry}']`);
  const window = await AppWindow.open(home);

  await expect.poll(() => shortcutRoute(window)).toBe("desktopSettings");
  await expect.poll(() => ours("binding")).toBe("'<Control><Alt>space'");
  expect(gsettings("get", keysSchema, "custom-keybindings")).toBe(
    `['${usersEntry}', '${ourEntry}']`,
  );
  const command = `${program("pelko-automated")} --popout`;
  expect(ours("command")).toBe(`'${command}'`);
  expect(await window.invoke("shortcut_status")).toContain(
    `Custom Shortcuts, where it runs ${command}.`,
  );

  await setShortcut(window, "Shift+Super+KeyJ");
  await expect.poll(() => ours("binding")).toBe("'<Shift><Super>j'");
  expect(gsettings("get", keysSchema, "custom-keybindings")).toBe(
    `['${usersEntry}', '${ourEntry}']`,
  );

  // What GNOME runs when the keys are pressed: a second start, which the running copy hears of.
  const run = () =>
    execFileSync("/bin/sh", ["-c", ours("command").slice(1, -1)], { env: home.env });
  run();
  await until("the popout", () => popoutShows(window));
  run();
  await until("the popout to close", () => !popoutShows(window));

  await setShortcut(window, "");
  await expect
    .poll(() => gsettings("get", keysSchema, "custom-keybindings"))
    .toBe(`['${usersEntry}']`);
  expect(ours("binding")).toBe("''");
  expect(ours("command")).toBe("''");
});

test("on GNOME, Settings says so when GNOME's settings could not keep the shortcut", async () => {
  // dconf, as GNOME keeps its settings, cannot write its database where a file stands in the way.
  const home = waylandHome({ XDG_CURRENT_DESKTOP: "GNOME", GSETTINGS_BACKEND: "dconf" });
  home.write(".config/dconf", "");
  const { gsettings } = gnomeSettings(home);
  const window = await AppWindow.open(home);

  await expect.poll(() => shortcutRoute(window)).toBe("desktopSettings");
  await expect
    .poll(() => window.invoke("shortcut_status"))
    .toBe(
      "GNOME’s keyboard settings did not keep this shortcut, so it does nothing yet. Change it " +
        "here to try again, or check that GNOME can save its settings.",
    );
  expect(gsettings("get", keysSchema, "custom-keybindings")).toBe("@as []");
  expect(await window.invoke("shortcut_status")).not.toContain("Pelko keeps this shortcut");
});

test("on GNOME, Settings says which of GNOME's own shortcuts takes the keys, leaving out Pelko's", async () => {
  const home = waylandHome({ XDG_CURRENT_DESKTOP: "GNOME", GSETTINGS_BACKEND: "keyfile" });
  const { gsettings, ours } = gnomeSettings(home);
  const wm = "org.gnome.desktop.wm.keybindings";
  gsettings("set", wm, "switch-input-source", "['<Control><Alt>space', 'XF86Keyboard']");
  const window = await AppWindow.open(home);
  await expect.poll(() => ours("binding")).toBe("'<Control><Alt>space'");
  expect(await window.invoke("shortcut_status")).toBe(
    "GNOME also uses this shortcut to switch keyboards. Pick another one here, or turn that off " +
      "in GNOME’s Settings > Keyboard > Keyboard Shortcuts > Typing.",
  );
  await window.run(() => void (location.hash = "#/settings"));
  await window.waitForText("GNOME also uses this shortcut to switch keyboards.");

  // Named as GNOME's keyboard settings list it. An open Settings asks again when its window is
  // focused, as when the user comes back from there.
  gsettings("reset", wm, "switch-input-source");
  gsettings("set", wm, "switch-applications", "['<Control><Alt>space']");
  const switchesApplications =
    "GNOME also uses this shortcut for “Switch applications”. Pick another one here, or turn " +
    "that off in GNOME’s Settings > Keyboard > Keyboard Shortcuts.";
  await window.run(() => void dispatchEvent(new Event("focus")));
  await window.waitForText(switchesApplications);
  expect(await window.invoke("shortcut_status")).toBe(switchesApplications);
  // GNOME's settings reach Pelko as GSettings tells it of the change, a moment after it was made.
  gsettings("reset", wm, "switch-applications");
  await expect
    .poll(() => window.invoke("shortcut_status"))
    .toContain("Pelko keeps this shortcut in GNOME");
  // An entry that GSettings cannot open is passed over.
  gsettings("set", keysSchema, "custom-keybindings", `['/bad', '${usersEntry}', '${ourEntry}']`);
  const users = `${keysSchema}.custom-keybinding:${usersEntry}`;
  gsettings("set", users, "name", "Terminal");
  gsettings("set", users, "command", "xterm");
  gsettings("set", users, "binding", "<Primary><Alt>space");
  await expect
    .poll(() => window.invoke("shortcut_status"))
    .toBe(
      "GNOME also uses this shortcut for “Terminal”. Pick another one here, or turn that off in " +
        "GNOME’s Settings > Keyboard > Keyboard Shortcuts.",
    );
});

test("on KDE Plasma, Settings says which of its global shortcuts takes the keys", async () => {
  const home = new ScratchHome({ XDG_CURRENT_DESKTOP: "KDE" });
  skipFirstRun(home);
  home.write(
    ".config/kglobalshortcutsrc",
    [
      "[app.pelko.Pelko]",
      "popout=Ctrl+Alt+Space,none,Open the popout",
      "",
      "[token_1234]",
      "popout=Ctrl+Alt+Space,none,Open Pelko's pop-out with the top card",
      "",
      "[kwin]",
      "_k_friendly_name=KWin",
      "Switch One Desktop Down=Meta+Ctrl+Down,Meta+Ctrl+Down,Switch One Desktop Down",
      "Walk Through Windows=Alt+Tab\tCtrl+Alt+Space,Alt+Tab,Walk Through Windows",
      "",
    ].join("\n"),
  );
  const window = await AppWindow.open(home);
  await expect
    .poll(() => window.invoke("shortcut_status"))
    .toBe(
      "KDE Plasma also uses this shortcut for “Walk Through Windows”. Pick another one here, or " +
        "turn that off in Plasma’s settings, under Shortcuts.",
    );
});

test.each([
  ["the portal binds the keys", "portal"],
  ["GNOME runs on X11, where Pelko grabs them", "keys"],
])(
  "our entry in GNOME's settings from another session goes where %s, so that nothing else binds them",
  async (_, route) => {
    const gnome = { XDG_CURRENT_DESKTOP: "GNOME", GSETTINGS_BACKEND: "keyfile" };
    const home = route === "portal" ? waylandHome(gnome) : new ScratchHome(gnome);
    skipFirstRun(home);
    const { gsettings, ours } = gnomeSettings(home);
    gsettings("set", keysSchema, "custom-keybindings", `['${usersEntry}', '${ourEntry}']`);
    const entry = `${keysSchema}.custom-keybinding:${ourEntry}`;
    gsettings("set", entry, "binding", "<Control><Alt>space");
    gsettings("set", entry, "command", "/opt/old/pelko --popout");
    const desktop = await VirtualDesktop.start(home);
    if (route === "portal") await ShortcutPortal.start(home, desktop);
    const window = await AppWindow.open(home, desktop);

    await expect.poll(() => shortcutRoute(window)).toBe(route);
    await expect
      .poll(() => gsettings("get", keysSchema, "custom-keybindings"))
      .toBe(`['${usersEntry}']`);
    expect(ours("binding")).toBe("''");
    expect(ours("command")).toBe("''");
  },
);

test("elsewhere on Wayland, Settings gives the command to bind, whose option no narrow window breaks", async () => {
  const window = await AppWindow.open(waylandHome({ XDG_CURRENT_DESKTOP: "sway" }));
  await expect.poll(() => shortcutRoute(window)).toBe("command");
  expect(await window.invoke("shortcut_status")).toBe(
    "This desktop lets no app take a shortcut, so these keys do nothing yet. Bind them in the " +
      `desktop’s own settings to this command: ${program("pelko-automated")} --popout`,
  );

  // Broken between its dashes, the option would read as "- -popout": at no width of the sentence,
  // down to a narrow window's and below, does it break there.
  await window.run(() => void (location.hash = "#/settings"));
  await window.waitForText("to this command:");
  const widthThatBreaksIt = await window.run(() => {
    const sentence = [...document.querySelectorAll<HTMLElement>(".select-text")].find((span) =>
      span.textContent!.endsWith("--popout"),
    )!;
    const walker = document.createTreeWalker(sentence, NodeFilter.SHOW_TEXT);
    let node: Text | null;
    while ((node = walker.nextNode() as Text | null) && !node.data.includes("--popout"));
    const range = document.createRange();
    range.setStart(node!, node!.data.indexOf("--popout"));
    range.setEnd(node!, node!.data.indexOf("--popout") + "--popout".length);
    sentence.style.display = "inline-block";
    for (let width = 390; width >= 120; --width) {
      sentence.style.width = `${width}px`;
      if (new Set([...range.getClientRects()].map((line) => line.top)).size > 1) return width;
    }
    return null;
  });
  expect(widthThatBreaksIt).toBeNull();
});

/** Where the popout stands on a headless session's screen of 1280 × 800. */
const popoutFrame = { x: 780, y: 40, width: 456, height: 720 };

test("on sway, the command that Settings gives for its configuration opens the popout", async (context) => {
  const home = new ScratchHome();
  skipFirstRun(home);
  // The command reaches the running copy over the session's bus.
  const session = await startCompositor(context, "sway", home);
  const window = await AppWindow.open(home, session);
  session.swaymsg('[title="^Pelko$"]', "move", "scratchpad");

  await expect.poll(() => shortcutRoute(window)).toBe("command");
  const status: string = await window.invoke("shortcut_status");
  const command = status.split("to this command: ")[1]!;
  expect(command).toBe(`${program("pelko-automated")} --popout`);
  session.launch("/bin/sh", ["-c", command]);
  await until("the popout", () => session.picture(popoutFrame).at(228, 360) !== sessionBackground);
  expect(await window.invoke("popout_is_open")).toBe(true);
});

test("on sway the first run says, as Settings does, that the keys do nothing until they are bound", async (context) => {
  const home = new ScratchHome();
  const session = await startCompositor(context, "sway", home);
  const window = await AppWindow.open(home, session);
  await window.waitForText("Every agent. One deck.");
  await window.click("Set up Pelko");
  await window.click("Computer only");
  await window.click("Connect agents");
  await window.waitForText("Keep Pelko close");
  // The card says so once the portal has said that it binds no keys, if it had not yet.
  await window.waitForText(
    "This desktop lets no app take a shortcut, so Ctrl+Alt+Space does nothing until you bind it " +
      "in the desktop’s own settings to the command that Settings shows.",
  );
  expect(await window.text()).not.toContain("opens the top card from anywhere");
  await expect.poll(() => shortcutRoute(window)).toBe("command");
});

test("where GNOME itself switches keyboards with the keys, the first run says so, as Settings does", async () => {
  const home = new ScratchHome({ XDG_CURRENT_DESKTOP: "GNOME", GSETTINGS_BACKEND: "keyfile" });
  const { gsettings } = gnomeSettings(home);
  gsettings(
    "set",
    "org.gnome.desktop.wm.keybindings",
    "switch-input-source",
    "['<Control><Alt>space']",
  );
  const window = await AppWindow.open(home);
  await expect
    .poll(() => window.invoke("shortcut_status"))
    .toContain("GNOME also uses this shortcut to switch keyboards.");

  await window.click("Set up Pelko");
  await window.click("Computer only");
  await window.click("Connect agents");
  await window.waitForText(
    "GNOME also uses Ctrl+Alt+Space to switch keyboards, so it may not open the top card. Pick " +
      "other keys in Pelko’s Settings, or turn that off in GNOME’s Settings > Keyboard > Keyboard " +
      "Shortcuts > Typing.",
  );
  expect(await window.text()).not.toContain("opens the top card from anywhere");
});

test("on GNOME without the portal, the command of Pelko's custom shortcut opens the popout", async (context) => {
  const home = new ScratchHome({ GSETTINGS_BACKEND: "keyfile" });
  skipFirstRun(home);
  const session = await startCompositor(context, "mutter", home);
  const window = await AppWindow.open(home, session);

  await expect.poll(() => shortcutRoute(window)).toBe("desktopSettings");
  const entry = `${keysSchema}.custom-keybinding:${ourEntry}`;
  // Until Pelko has written its entry, the command reads as empty, which would start nothing.
  const command = await until(
    "the custom shortcut",
    () =>
      execFileSync("gsettings", ["get", entry, "command"], { env: home.env, encoding: "utf8" })
        .trim()
        .slice(1, -1) || undefined,
  );
  session.launch("/bin/sh", ["-c", command]);
  await until("the popout", () => session.findWindow("Pelko", "popout"));
});
