/**
 * A headless Wayland session of one test's own: sway (wlroots, with the layer-shell protocol),
 * mutter (GNOME's compositor, without it, but with XWayland) or kwin (KDE Plasma's, with layers, on
 * a bus of the session's own that offers Plasma's desktop portal and kglobalaccel).
 *
 *   const session = await startCompositor(context, "sway", home);  // skips the test if it can't
 *   session.launch("pelko", []);      // a program inside the session, as in `home.env`
 *   session.screenshot(file);         // the whole screen (sway, kwin), or one X11 window (mutter)
 *   session.picture(part);            // the pixels of part of it, as `Picture`
 *   session.press("Return");          // keys on the session's keyboard; `type` for text
 *   session.findWindow("Pelko");      // a showing window: sway's container, or an X11 window
 *   await session.stop();             // also done when the test finishes
 *
 * `AppWindow.open(home, session)` runs the application in it. Under sway, `swaymsg` runs sway's
 * commands and queries; under mutter, `xdotool` and `frameOf` reach the X11 windows of XWayland.
 * A headless compositor has no pointer of its own: `await session.pointer()` gives it one, which
 * `move(x, y)` and `click()` drive; under kwin `session.keyboard()` presses keys through kwin's
 * own input, its global shortcuts too. Under kwin, `kwinWindows()` lists what kwin shows,
 * `minimizeKwinWindow` minimises one of them, and `gdbus` calls methods on the session's bus, which
 * the programs that the test launches join.
 *
 * Compositors refuse to run as root, so each runs as a throwaway user made for the test, in a
 * runtime folder of that user's, and mutter with a session bus of its own. The programs that a
 * test launches run as the test's own user, with an environment that reaches the compositor:
 * `WAYLAND_DISPLAY` (the socket's whole path), `XDG_SESSION_TYPE=wayland` and
 * `XDG_CURRENT_DESKTOP`, under mutter `DISPLAY` and `XAUTHORITY` for its XWayland, and the
 * session's bus: kwin's, or else one that knows no service, unless the test has named its own in
 * the home before. `startCompositor` adds these to `home.env`, so that programs that start in the
 * home later, a WebDriver among them, find the session too. Nothing of the session finds this
 * machine's own bus services, which would outlive the test.
 *
 * Where a compositor cannot start here (not root, a program missing, or it fails at start), the
 * test is skipped with the reason, never passed.
 */
import fs from "node:fs";
import path from "node:path";
import { onTestFinished, type TestContext } from "vitest";
import { startBus } from "./bus";
import { Picture } from "./desktop";
import { showWhenFailed } from "./finish";
import { type Environment, ScratchHome } from "./home";
import { startMutterPointer } from "./mutter_pointer";
import { Orphan } from "./orphan";
import { program, type TestProgram, testProgram, testProgramsRoot } from "./programs";
import { ProgramHung, runProgram, sleepSync, spawnProgram } from "./run";
import { Stranger, strangerMissing } from "./stranger";
import { until } from "./wait";

export type Compositor = "sway" | "mutter" | "kwin";

/** What sway paints where no window is, unless told otherwise. */
export const sessionBackground = "#3a6ea5";

/**
 * The one screen of the session: 1280 × 800 pixels unless said. Only sway paints the background.
 * At a `scale` of 2 each point of a window is two pixels across, as on a screen of high density:
 * sway and kwin scale their screen, and mutter's XWayland clients are asked to draw at that scale.
 */
export interface Screen {
  width?: number;
  height?: number;
  background?: string;
  scale?: number;
}

/** What each compositor needs on this machine, beyond the tools of every test. */
const needs: Record<Compositor, string[]> = {
  sway: ["grim", "wtype"],
  mutter: ["Xwayland", "dbus-daemon", "xdotool", "import"],
  kwin: ["dbus-daemon", "gdbus"],
};

/** What kwin's session runs of Plasma, from the programs that only the tests run. */
const plasma = {
  kwin: "kwin_wayland",
  portal: "/usr/libexec/xdg-desktop-portal",
  kdePortal: "xdg-desktop-portal-kde",
  kglobalaccel: "kglobalaccel5",
};

/** What each compositor's session runs of the programs that only the tests run. */
const testPrograms: Record<Compositor, string[]> = {
  sway: ["sway", "swaymsg", "swaybg"],
  mutter: ["mutter"],
  kwin: Object.values(plasma),
};

/** Plasma's backend of the desktop portal, the only one that kwin's session offers. */
const kdePortalFile = "usr/share/xdg-desktop-portal/portals/kde.portal";

/** Why that compositor cannot run here, or nothing when it can. */
export function compositorMissing(compositor: Compositor): string | undefined {
  const noStranger = strangerMissing();
  if (noStranger) return `${compositor} runs as a throwaway user, but ${noStranger}`;
  for (const tool of needs[compositor]) {
    if (!testProgram(tool)) return `${tool} is not installed`;
  }
  const missing = testPrograms[compositor].find((name) => !testProgram(name));
  if (missing) return `${missing} is neither unpacked nor installed`;
  if (compositor === "kwin" && !kdePortalDescription()) return `${kdePortalFile} is not installed`;
  return undefined;
}

function kdePortalDescription(): string | undefined {
  return [path.join(testProgramsRoot, kdePortalFile), `/${kdePortalFile}`].find((file) =>
    fs.existsSync(file),
  );
}

/** A service's command line: the test program with the environment that it needs. */
function withEnvironment(program: TestProgram, env: Environment = {}): string[] {
  const settings = Object.entries({ ...program.env, ...env }).map(
    ([key, value]) => `${key}=${value}`,
  );
  return ["/usr/bin/env", ...settings, program.command];
}

/**
 * Starts the compositor with one screen of that size, and waits until clients can reach it. The
 * test is skipped, with the reason, if it cannot start.
 */
export async function startCompositor(
  context: TestContext,
  compositor: Compositor,
  home: ScratchHome,
  screen: Screen = {},
): Promise<WaylandSession> {
  const missing = compositorMissing(compositor);
  if (missing) context.skip(missing);
  const session = new WaylandSession(compositor, home, Stranger.create());
  try {
    await session.begin(screen);
  } catch (error) {
    await session.stop();
    context.skip(`${compositor} did not start: ${(error as Error).message}`);
  }
  return session;
}

/** Where kwin stacks applications' windows; docks, panels and overlays stand above. */
export const windowLayer = 2;

/** A window or layer surface of kwin's, as its scripts see it. */
export interface KwinWindow {
  id: string;
  caption: string;
  /** Its place in kwin's stack of layers: `windowLayer` for windows, higher above them. */
  layer: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A keyboard of a session's own, whose keys go to it one after the other. */
export interface SessionKeyboard {
  /** Keys by their X names: "Return", "ctrl+alt+space". */
  press(...chords: string[]): Promise<void>;
  /** Letters, capitals and spaces. */
  type(text: string): Promise<void>;
}

/** The kernel's codes of the keys that `SessionKeyboard` presses, by their X names. */
const keyCodes: Record<string, number> = {
  ctrl: 29,
  alt: 56,
  shift: 42,
  super: 125,
  space: 57,
  " ": 57,
  return: 28,
  escape: 1,
  ...Object.fromEntries(
    ["qwertyuiop", "asdfghjkl", "zxcvbnm"].flatMap((row, index) =>
      [...row].map((letter, at) => [letter, [16, 30, 44][index]! + at]),
    ),
  ),
};

function keyCode(name: string): number {
  const code = keyCodes[name.toLowerCase()];
  if (code === undefined) throw new Error(`no key code for "${name}"`);
  return code;
}

/** A pointer of a session's own, at points of its screen. */
export interface SessionPointer {
  move(x: number, y: number): Promise<void>;
  /** The left button, down and up again. */
  click(): Promise<void>;
}

export class WaylandSession {
  /** The environment of the programs that run inside the session. */
  readonly env: Environment;
  /** The compositor's own home and runtime folder, which its user owns. */
  private readonly runtime: string;
  private readonly ownHome: ScratchHome;
  private server?: Orphan;
  /** Under mutter, the number of its XWayland's display. */
  private xDisplay?: string;
  private screen = { width: 0, height: 0 };
  private stopped = false;
  /** Under kwin, how many scripts it has run, and where it writes. */
  private kwinScripts = 0;
  private kwinLog?: string;

  constructor(
    readonly compositor: Compositor,
    private readonly home: ScratchHome,
    private readonly user: Stranger,
  ) {
    this.ownHome = new ScratchHome();
    this.ownHome.handTo(user);
    this.runtime = this.ownHome.root;
    this.env = home.env;
    onTestFinished(() => this.stop());
  }

  /** @internal Starts the compositor; `startCompositor` calls it. */
  async begin({
    width = 1280,
    height = 800,
    background = sessionBackground,
    scale = 1,
  }: Screen): Promise<void> {
    this.screen = { width, height };
    const ownEnv = {
      HOME: this.runtime,
      PATH: "/usr/bin:/bin",
      LANG: "C.UTF-8",
      XDG_RUNTIME_DIR: this.runtime,
      // The machine's system bus would start its services for the compositor, colord among them.
      DBUS_SYSTEM_BUS_ADDRESS: this.ownHome.env.DBUS_SYSTEM_BUS_ADDRESS!,
    };
    const owner = { uid: this.user.uid, gid: this.user.gid, cwd: this.runtime };
    if (this.compositor === "sway") {
      const ready = path.join(this.runtime, "ready");
      const config = path.join(this.runtime, "config");
      fs.writeFileSync(
        config,
        [
          `output HEADLESS-1 resolution ${width}x${height} position 0 0 scale ${scale}`,
          `output * bg ${background} solid_color`,
          "xwayland disable",
          `exec touch ${ready}`,
        ].join("\n"),
      );
      fs.chownSync(config, this.user.uid, this.user.gid);
      const env = {
        ...ownEnv,
        WLR_BACKENDS: "headless",
        WLR_LIBINPUT_NO_DEVICES: "1",
        // There is no graphics card to draw with.
        WLR_RENDERER: "pixman",
      };
      // Sway starts swaybg, which paints the background, from its PATH.
      const sway = testProgram("sway")!;
      this.server = new Orphan(sway.command, [...sway.args, "-c", config], {
        env: { ...env, ...sway.env },
        ...owner,
      });
      await this.untilStarted("sway", () => fs.existsSync(ready));
      Object.assign(this.home.env, {
        WAYLAND_DISPLAY: this.socket(),
        XDG_CURRENT_DESKTOP: "sway",
        SWAYSOCK: this.findInRuntime(/^sway-ipc\..*\.sock$/),
      });
      // A headless sway has no keyboard, and `wtype` makes one only while it types, which a
      // client may not have bound before the keys come. This one lasts as long as the session.
      this.launch("wtype", ["-s", String(24 * 3600 * 1000)]);
      await until("a keyboard", () => this.swaymsg("-t", "get_seats")[0]?.capabilities);
    } else if (this.compositor === "mutter") {
      ensureX11SocketFolder();
      const mutter = testProgram("mutter")!;
      const guest = { user: this.user.name, socket: path.join(this.runtime, "bus") };
      const bus = await startBus(this.ownHome, "session", [], guest);
      const env = { ...ownEnv, ...mutter.env, DBUS_SESSION_BUS_ADDRESS: bus };
      const args = [...mutter.args, "--wayland", "--headless"];
      args.push("--virtual-monitor", `${width}x${height}`);
      this.server = new Orphan(mutter.command, args, { env, ...owner });
      const server = this.server;
      // Mutter readies XWayland's display before it opens its own socket.
      this.xDisplay = await this.untilStarted("mutter and its XWayland", () => {
        const display = server.stderr.match(/Using public X11 display (:\d+)/)?.[1];
        const listens = fs.readdirSync(this.runtime).some((entry) => /^wayland-\d+$/.test(entry));
        return listens ? display : undefined;
      });
      const auth = this.findInRuntime(/^\.mutter-Xwaylandauth\./);
      // The test's user reads a copy of its own, as the compositor's user may not read the home.
      const ownAuth = this.home.path(".Xauthority");
      fs.copyFileSync(auth, ownAuth);
      Object.assign(this.home.env, {
        WAYLAND_DISPLAY: this.socket(),
        XDG_CURRENT_DESKTOP: "GNOME",
        DISPLAY: this.xDisplay,
        XAUTHORITY: ownAuth,
      });
      // Pelko's windows are XWayland's here, which takes no scale from the compositor.
      if (scale !== 1) this.home.env.GDK_SCALE = String(scale);
      await until("XWayland's screen", () => this.xdotool("getdisplaygeometry"));
    } else {
      await this.beginKwin(width, height, scale, ownEnv, owner);
    }
    this.home.env.DBUS_SESSION_BUS_ADDRESS ??= await startBus(this.home, "session");
    const clientRuntime = this.home.path(".runtime");
    fs.mkdirSync(clientRuntime, { mode: 0o700, recursive: true });
    Object.assign(this.home.env, {
      XDG_SESSION_TYPE: "wayland",
      XDG_RUNTIME_DIR: clientRuntime,
      GTK_A11Y: "none",
      NO_AT_BRIDGE: "1",
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    });
  }

  /**
   * kwin as the compositor's user, on a bus that the test's user starts: its portal and Plasma's
   * backend of it serve our programs, which run as the test's user, and kwin keeps the global
   * shortcuts there itself (kglobalaccel's program is offered should none have them).
   */
  private async beginKwin(
    width: number,
    height: number,
    scale: number,
    ownEnv: Environment,
    owner: { uid: number; gid: number; cwd: string },
  ): Promise<void> {
    const socket = path.join(this.runtime, "wayland-kwin");
    // Known before kwin makes it, since Plasma's portal must find it when the bus starts it.
    Object.assign(this.home.env, { WAYLAND_DISPLAY: socket, XDG_CURRENT_DESKTOP: "KDE" });
    const portals = this.home.path("portals");
    fs.mkdirSync(portals, { recursive: true });
    fs.copyFileSync(kdePortalDescription()!, path.join(portals, "kde.portal"));
    // `compositorMissing` has found them all.
    const [kwin, portal, kdePortal, kglobalaccel] = [
      testProgram(plasma.kwin)!,
      testProgram(plasma.portal)!,
      testProgram(plasma.kdePortal)!,
      testProgram(plasma.kglobalaccel)!,
    ];
    // Plasma's portal draws no dialog for global shortcuts, and Qt's Wayland platform may be
    // missing.
    const offscreen = { QT_QPA_PLATFORM: "offscreen" };
    const bus = await startBus(
      this.home,
      "session",
      [
        {
          name: "org.freedesktop.portal.Desktop",
          exec: withEnvironment(portal, { XDG_DESKTOP_PORTAL_DIR: portals }),
        },
        {
          name: "org.freedesktop.impl.portal.desktop.kde",
          exec: withEnvironment(kdePortal, offscreen),
        },
        { name: "org.kde.kglobalaccel", exec: withEnvironment(kglobalaccel, offscreen) },
      ],
      { user: this.user.name, socket: path.join(this.runtime, "bus") },
    );
    this.home.env.DBUS_SESSION_BUS_ADDRESS = bus;
    this.showKwinWhenFailed(bus);
    // The installed program carries a file capability, which a container refuses to grant; a
    // copy carries none.
    const copy = path.join(this.runtime, "kwin_wayland");
    fs.copyFileSync(kwin.command, copy);
    fs.chmodSync(copy, 0o755);
    const env = {
      ...ownEnv,
      ...kwin.env,
      DBUS_SESSION_BUS_ADDRESS: bus,
      XDG_CURRENT_DESKTOP: "KDE",
      // Its fake input, which `pointer` drives, goes only to programs that one of Plasma's own
      // desktop files names, unless this lets every program of a user's that it can tell have it.
      KWIN_WAYLAND_NO_PERMISSION_CHECKS: "1",
      // Its pictures of the screen, which `screenshot` takes, likewise.
      KWIN_SCREENSHOT_NO_PERMISSION_CHECKS: "1",
    };
    // Its size is in points, of which the screen has fewer at a larger scale.
    const size = ["--width", String(width / scale), "--height", String(height / scale)];
    const args = ["--virtual", ...size, "--scale", String(scale)];
    args.push("--socket", path.basename(socket), "--no-lockscreen", "--no-kactivities");
    // Its output goes to a file, from which the window lists of its scripts are read at once.
    this.kwinLog = path.join(this.runtime, "kwin.log");
    const toLog = `exec "$0" "$@" 2>>${this.kwinLog}`;
    this.server = new Orphan("/bin/sh", ["-c", toLog, copy, ...args], { env, ...owner });
    let ended = false;
    void this.server.exited.then(() => (ended = true));
    await until("kwin and its global shortcuts", () => {
      if (ended) throw new Error(this.kwinOutput().trim().split("\n").slice(-5).join("\n"));
      return ["org.kde.KWin", "org.kde.kglobalaccel"].every((name) => this.busHasOwner(name));
    });
  }

  /**
   * Shows kwin's output if the test fails, and what its bus carried between the application, the
   * portal and kglobalaccel: where a press of the keys went, and what held them then.
   */
  private showKwinWhenFailed(bus: string): void {
    const interfaces = [
      "org.freedesktop.portal.GlobalShortcuts",
      "org.freedesktop.impl.portal.GlobalShortcuts",
      "org.freedesktop.portal.Request",
      "org.freedesktop.impl.portal.Request",
      "org.freedesktop.portal.Session",
      "org.freedesktop.impl.portal.Session",
      "org.kde.KGlobalAccel",
      "org.kde.kglobalaccel.Component",
    ];
    // Replies tell when each call was answered, and errors why one failed.
    const services = ["org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.kde"];
    const replies = ["method_return", "error"].flatMap((type) =>
      services.map((name) => `type='${type}',sender='${name}'`),
    );
    const rules = [...interfaces.map((name) => `interface='${name}'`), ...replies];
    const monitor = new Orphan("dbus-monitor", ["--address", bus, ...rules], { env: this.env });
    showWhenFailed("What kwin wrote", () =>
      this.kwinOutput().replace(/^.*pelko-script-.*\n/gm, ""),
    );
    showWhenFailed("What kwin's bus carried of global shortcuts", () => monitor.stdout);
  }

  /** Under kwin, what it shows: its windows and layer surfaces, with their frames. */
  kwinWindows(): KwinWindow[] {
    return this.kwinScript(
      (say) => `for (const w of workspace.clientList()) {
        const f = w.frameGeometry;
        ${say(`JSON.stringify({
          id: String(w.internalId), caption: w.caption, layer: w.layer,
          x: f.x, y: f.y, width: f.width, height: f.height })`)}
      }`,
    ).map((line) => JSON.parse(line));
  }

  /** Under kwin, minimises the window of that id, as `kwinWindows` gives it. */
  minimizeKwinWindow(id: string): void {
    this.kwinScript(
      () => `for (const w of workspace.clientList()) {
        if (String(w.internalId) === ${JSON.stringify(id)}) w.minimized = true;
      }`,
    );
  }

  /**
   * Runs a script in kwin and gives the lines that it printed. The script is made by `body`, which
   * gets what prints a JavaScript expression of its.
   */
  private kwinScript(body: (say: (expression: string) => string) => string): string[] {
    const name = `pelko-script-${++this.kwinScripts}`;
    const script = path.join(this.runtime, `${name}.js`);
    const say = (expression: string) => `print("${name} " + ${expression});`;
    fs.writeFileSync(script, `${body(say)}\nprint("${name} end");`);
    fs.chmodSync(script, 0o644);
    const scripting = (method: string, ...args: string[]) =>
      this.gdbus(
        "-d",
        "org.kde.KWin",
        "-o",
        "/Scripting",
        "-m",
        `org.kde.kwin.Scripting.${method}`,
        ...args,
      );
    const id = scripting("loadScript", script, name).match(/\d+/)![0];
    this.gdbus("-d", "org.kde.KWin", "-o", `/${id}`, "-m", "org.kde.kwin.Script.run");
    // It prints as it runs, which is mostly before it answers.
    for (let waited = 0; !this.kwinOutput().includes(`${name} end`); waited += 50) {
      if (waited > 10_000) throw new Error("kwin did not run its script");
      sleepSync(50);
    }
    scripting("unloadScript", name);
    fs.rmSync(script);
    return [...this.kwinOutput().matchAll(new RegExp(`${name} (.*)`, "g"))]
      .map((line) => line[1]!)
      .filter((line) => line !== "end");
  }

  private kwinOutput(): string {
    try {
      return fs.readFileSync(this.kwinLog!, "utf8");
    } catch {
      return "";
    }
  }

  /** Calls a method on the session's bus, under kwin, and gives the reply as gdbus prints it. */
  gdbus(...args: string[]): string {
    const options = { env: this.env, encoding: "utf8", stdio: "pipe" } as const;
    return runProgram("gdbus", ["call", "--session", ...args], options).trim();
  }

  private busHasOwner(name: string): boolean {
    const bus = ["-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus"];
    return this.gdbus(...bus, "-m", "org.freedesktop.DBus.NameHasOwner", name).includes("true");
  }

  /**
   * Runs a program inside the session as the compositor's user. Kwin offers its fake input only
   * to a client whose program it can tell, which it reads of processes of its own user alone.
   */
  private launchAsCompositor(command: string, args: string[]): Orphan {
    const env = {
      PATH: "/usr/bin:/bin",
      HOME: this.runtime,
      XDG_RUNTIME_DIR: this.runtime,
      WAYLAND_DISPLAY: this.env.WAYLAND_DISPLAY!,
    };
    return new Orphan(command, args, {
      env,
      uid: this.user.uid,
      gid: this.user.gid,
      cwd: this.runtime,
    });
  }

  /** Runs a program inside the session. */
  launch(program: string, args: string[] = []): Orphan {
    return new Orphan(program, args, { env: this.env });
  }

  /**
   * Saves a PNG of the screen. Mutter lends its screen to no other program, so there the picture
   * is of one X11 window, which `window` names; its transparent parts are black.
   */
  screenshot(file: string, window?: string): void {
    if (this.compositor === "sway") {
      runProgram("grim", [file], { env: this.env, stdio: "pipe" });
    } else if (this.compositor === "kwin") {
      const pixels = this.home.path("kwin-screen.bgra");
      const shot = program("pelko-kwin-screenshot");
      const said = runProgram(shot, [pixels], { env: this.env, encoding: "utf8" });
      const [width, height, stride] = said.trim().split(" ").map(Number) as [
        number,
        number,
        number,
      ];
      const rows = [`-size`, `${stride / 4}x${height}`, "-depth", "8", `bgra:${pixels}`];
      runProgram("convert", [...rows, "-crop", `${width}x${height}+0+0`, "+repage", file]);
    } else {
      if (!window) throw new Error("under mutter a screenshot is of one X11 window");
      runProgram("import", ["-window", window, file], { env: this.env, stdio: "pipe" });
    }
  }

  /** What the screen shows in that part of it now, or, under mutter, in that part of a window. */
  picture(part: { x: number; y: number; width: number; height: number }, window?: string): Picture {
    const file = this.home.path("session-screen.png");
    this.screenshot(file, window);
    const area = `${part.width}x${part.height}+${part.x}+${part.y}`;
    const crop = [file, "-crop", area, "+repage", "-depth", "8", "rgb:-"];
    return new Picture(runProgram("convert", crop, { maxBuffer: 1 << 26 }), part.width);
  }

  /** Kwin takes no keys from `wtype`, whose keyboard protocol it lacks. */
  get takesKeys(): boolean {
    return this.compositor !== "kwin";
  }

  /** Presses keys on the session's keyboard, by their X names: "Return", "ctrl+alt+space". */
  press(...keys: string[]): void {
    if (this.compositor === "mutter") {
      this.xdotool("key", ...keys);
      return;
    }
    for (const chord of keys) {
      const parts = chord.split("+");
      const key = parts.pop()!;
      const modifiers = parts.map((name) => (name === "super" ? "logo" : name));
      const args = [
        ...modifiers.flatMap((name) => ["-M", name]),
        "-k",
        key,
        ...modifiers.flatMap((name) => ["-m", name]),
      ];
      runProgram("wtype", args, { env: this.env, stdio: "pipe" });
    }
  }

  /**
   * A pointer on the session's one screen, until the test finishes: under mutter, through its
   * remote desktop, whose presses reach the compositor as a user's do, also where no client is;
   * under kwin, through its fake input.
   */
  async pointer(): Promise<SessionPointer> {
    const say = this.fakeInput(this.compositor === "mutter" ? startMutterPointer(this) : undefined);
    return { move: (x, y) => say(`move ${x} ${y}`), click: () => say("click") };
  }

  /**
   * Under kwin, a keyboard of the session's own, through its fake input, whose keys reach kwin's
   * global shortcuts as a user's do: keys by their X names, as `press` takes them.
   */
  keyboard(): SessionKeyboard {
    if (this.compositor !== "kwin") throw new Error("only kwin offers fake input for keys");
    const say = this.fakeInput();
    const keys = async (codes: number[]) => {
      for (const code of codes) await say(`key ${code} down`);
      for (const code of codes.reverse()) await say(`key ${code} up`);
    };
    return {
      press: async (...chords) => {
        for (const chord of chords) await keys(chord.split("+").map(keyCode));
      },
      type: async (text) => {
        for (const character of text) {
          const lower = character.toLowerCase();
          await keys(lower === character ? [keyCode(lower)] : [keyCode("shift"), keyCode(lower)]);
        }
      },
    };
  }

  /** Sends commands to `pelko-pointer`, or to what stands in for it, each once the last is done. */
  private fakeInput(driver?: Orphan): (command: string) => Promise<void> {
    const args = [String(this.screen.width), String(this.screen.height)];
    const input =
      driver ??
      (this.compositor === "kwin"
        ? this.launchAsCompositor(program("pelko-pointer"), args)
        : this.launch(program("pelko-pointer"), args));
    let answered = 0;
    return async (command: string) => {
      input.stdin.write(`${command}\n`);
      const wanted = ++answered;
      await until(`the pointer to ${command}`, () => {
        if (input.stderr) throw new Error(input.stderr.trim());
        return input.stdout.split("\n").filter((line) => line === "done").length >= wanted;
      });
    };
  }

  /** Types text on the session's keyboard. */
  type(text: string): void {
    if (this.compositor === "mutter") this.xdotool("type", "--", text);
    else runProgram("wtype", ["--", text], { env: this.env, stdio: "pipe" });
  }

  /** Under sway, runs a sway command or query and gives its JSON reply. */
  swaymsg(...args: string[]): any {
    const swaymsg = testProgram("swaymsg")!;
    const env = { ...this.env, ...swaymsg.env };
    const command = [...swaymsg.args, "--raw", ...args];
    const reply = runProgram(swaymsg.command, command, { env, encoding: "utf8" });
    return JSON.parse(reply);
  }

  /** Under mutter, real input and window queries on its XWayland. A search that finds nothing gives an empty text. */
  xdotool(...args: (string | number)[]): string {
    try {
      const options = { env: this.env, encoding: "utf8", stdio: "pipe" } as const;
      return runProgram("xdotool", args.map(String), options).trim();
    } catch (error) {
      if (args[0] === "search" && !(error instanceof ProgramHung)) return "";
      throw error;
    }
  }

  /**
   * The id of a window with that title that shows: a sway container's id, or an X11 window's
   * under mutter, where it may also be found by its role ("edge", "popout").
   */
  findWindow(title: string, role?: string): string | undefined {
    if (this.compositor === "kwin") {
      const found = this.kwinWindows().find(
        (window) => window.caption === title && window.layer === windowLayer,
      );
      return role || !found ? undefined : found.id;
    }
    if (this.compositor === "sway") {
      const found = this.swayWindows().find((node) => node.name === title && node.visible);
      return role || !found ? undefined : String(found.id);
    }
    const windows = this.xdotool("search", "--onlyvisible", "--name", `^${title}$`).split("\n");
    return windows.find((window) => window && this.roleOf(window) === role);
  }

  /** Under sway, all the nodes of its tree, as `swaymsg -t get_tree` describes them. */
  swayWindows(): any[] {
    const nodes: any[] = [];
    const walk = (node: any) => {
      nodes.push(node);
      for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
    };
    walk(this.swaymsg("-t", "get_tree"));
    return nodes;
  }

  /** Under mutter, where an X11 window lies on the screen. */
  frameOf(window: string): { x: number; y: number; width: number; height: number } {
    const facts = this.xdotool("getwindowgeometry", "--shell", window);
    const fact = (name: string) => Number(facts.match(`\\b${name}=(.*)`)![1]);
    return { x: fact("X"), y: fact("Y"), width: fact("WIDTH"), height: fact("HEIGHT") };
  }

  /** Ends the compositor and all that its user runs; its runtime folder goes with the test. */
  async stop(): Promise<void> {
    if (this.stopped) return;
    this.stopped = true;
    // Asked first, so that it removes its sockets and locks; then made to.
    for (const pid of processesOf(this.user.uid)) signal(pid, "SIGTERM");
    await settle(() => processesOf(this.user.uid).length === 0, 3000);
    for (const pid of processesOf(this.user.uid)) signal(pid, "SIGKILL");
    await this.server?.kill();
    await settle(() => processesOf(this.user.uid).length === 0, 3000);
    if (this.compositor === "mutter") removeLeftovers(this.user.uid);
  }

  private roleOf(window: string): string | undefined {
    const query = spawnProgram("xprop", ["-id", window, "WM_WINDOW_ROLE"], { env: this.env });
    return query.stdout.toString().match(/"(.*)"/)?.[1];
  }

  private socket(): string {
    return this.findInRuntime(/^wayland-\d+$/);
  }

  private findInRuntime(name: RegExp): string {
    const found = fs.readdirSync(this.runtime).find((entry) => name.test(entry));
    if (!found) throw new Error(`no ${name} in the compositor's runtime folder`);
    return path.join(this.runtime, found);
  }

  /** Waits for the compositor, giving up with what it said if it ends first. */
  private async untilStarted<T>(what: string, probe: () => T): Promise<NonNullable<T>> {
    const server = this.server!;
    let ended = false;
    void server.exited.then(() => (ended = true));
    return until(what, () => {
      if (ended) throw new Error(server.stderr.trim().split("\n").slice(-5).join("\n"));
      return probe();
    }) as Promise<NonNullable<T>>;
  }
}

/** XWayland makes its socket in the machine's one folder of X11 sockets, which only root may make. */
function ensureX11SocketFolder(): void {
  const folder = "/tmp/.X11-unix";
  if (fs.existsSync(folder)) return;
  fs.mkdirSync(folder);
  fs.chmodSync(folder, 0o1777);
}

/** Whatever a killed XWayland left of its displays, the public one and mutter's own. */
function removeLeftovers(uid: number): void {
  const locks = fs.readdirSync("/tmp").filter((name) => /^\.X\d+-lock$/.test(name));
  const sockets = fs.readdirSync("/tmp/.X11-unix").map((name) => `.X11-unix/${name}`);
  for (const file of [...locks, ...sockets].map((name) => `/tmp/${name}`)) {
    try {
      if (fs.lstatSync(file).uid === uid) fs.rmSync(file);
    } catch {
      // It has gone already.
    }
  }
}

/** The processes of a user, all of whose programs belong to one test. */
function processesOf(uid: number): number[] {
  return fs
    .readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        return fs.statSync(`/proc/${pid}`).uid === uid;
      } catch {
        return false;
      }
    })
    .map(Number);
}

function signal(pid: number, name: NodeJS.Signals): void {
  try {
    process.kill(pid, name);
  } catch {
    // It has gone already.
  }
}

async function settle(done: () => boolean, milliseconds: number): Promise<void> {
  for (let waited = 0; waited < milliseconds && !done(); waited += 50) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
