import { vi } from "vitest";
import { startBus } from "./bus";
import type { Environment, ScratchHome } from "./home";
import { Orphan } from "./orphan";
import { requiredTestProgram } from "./programs";
import { ProgramHung, runProgram, spawnProgram } from "./run";
import { until } from "./wait";

/** Pixels as red, green and blue bytes, row by row. */
export class Picture {
  constructor(
    private readonly bytes: Buffer,
    readonly width: number,
  ) {}

  get height(): number {
    return this.bytes.length / 3 / this.width;
  }

  at(x: number, y: number): string {
    const at = 3 * (y * this.width + x);
    return `#${this.bytes.subarray(at, at + 3).toString("hex")}`;
  }

  equals(other: Picture): boolean {
    return this.width === other.width && this.bytes.equals(other.bytes);
  }

  /** How many pixels are of that colour ("#f5b544"), each channel within `within` of it. */
  count(colour: string, within = 6): number {
    const wanted = [1, 3, 5].map((at) => parseInt(colour.slice(at, at + 2), 16));
    let found = 0;
    for (let at = 0; at < this.bytes.length; at += 3) {
      if (wanted.every((value, channel) => Math.abs(this.bytes[at + channel]! - value) <= within))
        ++found;
    }
    return found;
  }

  /** The longest run of pixels in one row whose every channel is at least `least`. */
  longestBrightRun(least: number): number {
    let longest = 0;
    for (let y = 0; y < this.height; ++y) {
      let run = 0;
      for (let x = 0; x < this.width; ++x) {
        const at = 3 * (y * this.width + x);
        run = Math.min(...this.bytes.subarray(at, at + 3)) >= least ? run + 1 : 0;
        longest = Math.max(longest, run);
      }
    }
    return longest;
  }
}

export type Frame = { x: number; y: number; width: number; height: number };

/**
 * Where an X11 window lies on the screen of that environment's display, with what the window
 * manager draws around it.
 */
export function outerFrameOf(env: Environment, window: string): Frame {
  const read = (command: string, args: string[]) =>
    runProgram(command, args, { env, encoding: "utf8" });
  // Where the window itself lies, which xwininfo tells as the X server has it.
  const facts = read("xwininfo", ["-id", window]);
  const fact = (name: string) => Number(facts.match(`${name}:\\s*(-?\\d+)`)![1]);
  const extents = read("xprop", ["-id", window, "_NET_FRAME_EXTENTS"]);
  const [left = 0, right = 0, top = 0, bottom = 0] = (extents.match(/\d+/g) ?? []).map(Number);
  return {
    x: fact("Absolute upper-left X") - left,
    y: fact("Absolute upper-left Y") - top,
    width: fact("Width") + left + right,
    height: fact("Height") + top + bottom,
  };
}

/** A screen with a window manager and a session bus, all of one test's own. */
export class VirtualDesktop {
  private constructor(private readonly home: ScratchHome) {}

  /** Programs that start in the home afterwards appear on this desktop, of one screen of that size. */
  static async start(
    home: ScratchHome,
    { width, height } = { width: 1440, height: 900 },
  ): Promise<VirtualDesktop> {
    const desktop = new VirtualDesktop(home);
    // Only the abstract socket: the one in /tmp would be shared with other network namespaces.
    const size = `${width}x${height}x24`;
    const screen = ["-displayfd", "1", "-screen", "0", size, "-nolisten", "unix"];
    const [display, bus] = await Promise.all([
      desktop.launch("Xvfb", screen).firstLine(),
      startBus(home, "session"),
    ]);
    Object.assign(home.env, {
      DISPLAY: `:${display}`,
      DBUS_SESSION_BUS_ADDRESS: bus,
      GTK_A11Y: "none",
      NO_AT_BRIDGE: "1",
      // There is no graphics card to use.
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    });
    const ready = home.path("window-manager-ready");
    desktop.launchTestProgram("openbox", ["--startup", `touch ${ready}`]);
    await until("the window manager", () => home.exists(ready));
    return desktop;
  }

  launch(program: string, args: string[] = [], env: Environment = {}): Orphan {
    return new Orphan(program, args, { env: { ...this.home.env, ...env } });
  }

  /** Starts a program that only the tests run, such as a window manager, from where it is. */
  launchTestProgram(name: string, args: string[] = []): Orphan {
    const found = requiredTestProgram(name);
    return new Orphan(found.command, [...found.args, ...args], {
      env: { ...this.home.env, ...found.env },
    });
  }

  /** Real input and window queries. A search that finds nothing gives an empty text. */
  xdotool(...args: (string | number)[]): string {
    try {
      const options = { env: this.home.env, encoding: "utf8", stdio: "pipe" } as const;
      return runProgram("xdotool", args.map(String), options).trim();
    } catch (error) {
      if (args[0] === "search" && !(error instanceof ProgramHung)) return "";
      throw error;
    }
  }

  /** The id of the window with that title and role, while it is showing. */
  findWindow(title: string, role?: "edge" | "popout"): string | undefined {
    const found = this.xdotool("search", "--onlyvisible", "--name", `^${title}$`).split("\n");
    return found.find((window) => window && this.roleOf(window) === role);
  }

  /** Whether a tooltip shows anywhere on the screen. */
  showsTooltip(): boolean {
    return this.xdotool("search", "--onlyvisible", "--name", "")
      .split("\n")
      .filter(Boolean)
      .some((window) => {
        const query = ["-id", window, "_NET_WM_WINDOW_TYPE"];
        const type = spawnProgram("xprop", query, { env: this.home.env }).stdout.toString();
        return type.includes("_NET_WM_WINDOW_TYPE_TOOLTIP");
      });
  }

  private roleOf(window: string): string | undefined {
    const query = spawnProgram("xprop", ["-id", window, "WM_WINDOW_ROLE"], { env: this.home.env });
    return query.stdout.toString().match(/"(.*)"/)?.[1];
  }

  frameOf(window: string): { x: number; y: number; width: number; height: number } {
    const facts = this.xdotool("getwindowgeometry", "--shell", window);
    const fact = (name: string) => Number(facts.match(`\\b${name}=(.*)`)![1]);
    return { x: fact("X"), y: fact("Y"), width: fact("WIDTH"), height: fact("HEIGHT") };
  }

  /** Where a window lies on the screen with what the window manager draws around it. */
  outerFrameOf(window: string): Frame {
    return outerFrameOf(this.home.env, window);
  }

  /** Presses keys on the desktop's own keyboard: "Return", "ctrl+k". */
  press(...keys: string[]): void {
    this.xdotool("key", ...keys);
  }

  type(text: string): void {
    this.xdotool("type", "--", text);
  }

  click(x: number, y: number): void {
    this.xdotool("mousemove", x, y, "click", 1);
  }

  /** Asks a window to close, as its close button does. */
  close(window: string): void {
    this.xdotool("windowactivate", "--sync", window, "key", "alt+F4");
  }

  /**
   * Closes a window until it no longer shows. The window manager may lose the keys that close a
   * window it has only just mapped, though the window shows as active and focused: it stays, and
   * the same keys a moment later close it. So a window that still shows then is asked again, as
   * its user would; one that hid or went meanwhile is asked nothing more.
   */
  async closeUntilHidden(window: string, title: string): Promise<void> {
    const hidden = () => !this.findWindow(title);
    await until(`the window "${title}" to hide`, async () => {
      if (hidden()) return true;
      this.close(window);
      return vi
        .waitFor(() => hidden() || Promise.reject(), { timeout: 3_000, interval: 20 })
        .catch(() => false);
    });
  }

  /** The text of the QR code on the screen, read as a phone's camera would. */
  scanQrCode(): Promise<string> {
    const picture = this.home.path("screen.png");
    return until("a QR code on the screen", () => {
      this.screenshot(picture);
      const scan = ["--quiet", "--raw", "--nodbus", "-Sdisable", "-Sqrcode.enable", picture];
      return spawnProgram("zbarimg", scan, { env: this.home.env }).stdout.toString().trim() || null;
    });
  }

  /** Saves a picture of the whole screen. */
  screenshot(file: string): void {
    runProgram("import", ["-window", "root", file], { env: this.home.env });
  }

  /** What the screen shows in that part of it now. */
  picture(part: { x: number; y: number; width: number; height: number }): Picture {
    const file = this.home.path("screen.png");
    this.screenshot(file);
    const area = `${part.width}x${part.height}+${part.x}+${part.y}`;
    const crop = [file, "-crop", area, "+repage", "-depth", "8", "rgb:-"];
    return new Picture(runProgram("convert", crop, { maxBuffer: 1 << 26 }), part.width);
  }

  /** Opens a window of one colour that covers the screen. */
  async showBackdrop(colour: string): Promise<void> {
    const screen = this.xdotool("getdisplaygeometry").replace(" ", "x");
    this.launch("display", [
      "-geometry",
      "+0+0",
      "-title",
      "backdrop",
      "-size",
      screen,
      `xc:${colour}`,
    ]);
    await until("the backdrop", () =>
      this.xdotool("search", "--onlyvisible", "--name", "^backdrop$"),
    );
  }
}
