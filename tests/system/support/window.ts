import { once } from "node:events";
import fs from "node:fs";
import net, { type AddressInfo } from "node:net";
import { onTestFinished, vi } from "vitest";
import { VirtualDesktop } from "./desktop";
import { ScratchHome } from "./home";
import { showWhenFailed } from "./finish";
import { HookSession } from "./hook";
import type { Orphan } from "./orphan";
import { program } from "./programs";
import { until } from "./wait";

/** Makes the home one whose user has been through the first-run set-up. */
export function skipFirstRun(home: ScratchHome, settings: object = {}): void {
  const done = { setupDone: true, launchAtLogin: false, edgeTab: false };
  home.write(".pelko/settings.json", { ...done, ...settings });
}

/** A window after the first run, with a command's card on the deck; drawn as `open` says. */
/** The first run as far as Claude's sign-in: set-up begun, and the one agent found connected. */
export async function connectTheOneAgent(window: AppWindow): Promise<void> {
  await window.click("Set up Pelko");
  await window.click("Connect agents");
  await window.click("Connect 1");
  await window.waitForText("Sign in for summaries");
}

export async function windowWithACard(open: (home: ScratchHome) => Promise<AppWindow>) {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await open(home);
  new HookSession(home).request("Bash", { command: "make test" });
  await window.waitForText("make test");
  return { home, window, desktop: window.desktop };
}

/**
 * Types at the end of the field of that accessible name, and waits until the page has every key.
 * Keys reach whatever has the focus then: the field may not have it yet, or a click on it may have
 * been lost while the page laid itself out, and a field is read-only while what it sent is on its
 * way. So the keys go only once the field has the focus and takes them.
 */
export async function typeInto(
  window: AppWindow<Display>,
  field: string,
  text: string,
): Promise<void> {
  const focus = (field: string) => {
    const active = document.activeElement as HTMLTextAreaElement | HTMLInputElement | null;
    if (active?.ariaLabel !== field) return "elsewhere";
    return active.readOnly || active.disabled ? "read-only" : "taking keys";
  };
  let seen = "";
  await until(
    () => `the field "${field}" to take keys; the focus was ${seen}`,
    async () => {
      seen = await window.run(focus, field);
      if (seen === "elsewhere") await window.click(field);
      return seen === "taking keys";
    },
  );
  await window.press("ctrl+End");
  await window.type(text);
  await until(`"${text}" typed`, () =>
    window.run(
      (field, text) =>
        document.activeElement?.ariaLabel === field &&
        (document.activeElement as HTMLTextAreaElement).value.endsWith(text),
      field,
      text,
    ),
  );
}

/** What the application runs on: an X11 desktop, or a Wayland session. */
export interface Display {
  launch(program: string, args: string[]): Orphan;
  /** The id of the window with that title, while it is showing. */
  findWindow(title: string): string | undefined;
  press(...keys: string[]): void;
  type(text: string): void;
  /**
   * False where the desktop has no keyboard that a test can press (kwin's takes no keys from
   * outside): the keys for the page then reach it through the WebDriver, as if typed there.
   */
  readonly takesKeys?: boolean;
}

/** The WebDriver's codes of the keys that a test presses by their X names. */
const webDriverKeys: Record<string, string> = {
  Return: "\uE007",
  Escape: "\uE00C",
  BackSpace: "\uE003",
  Tab: "\uE004",
  End: "\uE010",
  Home: "\uE011",
  Up: "\uE013",
  Down: "\uE015",
  space: " ",
  ctrl: "\uE009",
  shift: "\uE008",
  alt: "\uE00A",
};

/** The desktop application on a virtual desktop, with its main window's page under WebDriver. */
export class AppWindow<D extends Display = VirtualDesktop> {
  private constructor(
    readonly desktop: D,
    /** The WebDriver, whose error output holds the application's. */
    readonly driver: Orphan,
    private readonly session: string,
  ) {}

  /** Starts the application in the home and waits until its window shows. */
  static async open<D extends Display = VirtualDesktop>(
    home: ScratchHome,
    display?: D,
  ): Promise<AppWindow<D>> {
    const desktop = display ?? ((await VirtualDesktop.start(home)) as unknown as D);
    const port = await freePort();
    const driver = `http://127.0.0.1:${port}`;
    const webDriver = desktop.launch("WebKitWebDriver", [`--port=${port}`]);
    showWhenFailed("What the application and its WebDriver wrote", () => webDriver.stderr);
    await until("the WebDriver", () => send("GET", `${driver}/status`).catch(() => false));

    const browser = { binary: program("pelko-automated"), args: [] };
    const capabilities = { alwaysMatch: { "webkitgtk:browserOptions": browser } };
    const { sessionId } = await send("POST", `${driver}/session`, { capabilities });
    const window = new AppWindow(desktop, webDriver, `${driver}/session/${sessionId}`);
    onTestFinished(() => send("DELETE", window.session).catch(() => {}));
    await until("the main window", () => desktop.findWindow("Pelko"));
    return window;
  }

  /** Opens it drawn with acceleration, as a desktop with a graphics card has it draw. */
  static async openAccelerated(home: ScratchHome): Promise<AppWindow> {
    const desktop = await VirtualDesktop.start(home);
    delete home.env.WEBKIT_DISABLE_COMPOSITING_MODE;
    return AppWindow.open(home, desktop);
  }

  /** Ends the application, which the WebDriver started in that home, as a logout does. */
  async quit(home: ScratchHome): Promise<void> {
    const application = program("pelko-automated");
    const isOurs = (pid: string) => {
      try {
        const environment = `\0${fs.readFileSync(`/proc/${pid}/environ`, "utf8")}`;
        return (
          fs.readlinkSync(`/proc/${pid}/exe`) === application &&
          environment.includes(`\0HOME=${home.root}\0`)
        );
      } catch {
        return false; // It has gone already, or is none of ours.
      }
    };
    const [pid] = fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name) && isOurs(name));
    if (!pid) throw new Error("the application is not running");
    process.kill(Number(pid), "SIGTERM");
    // Its parent may not have reaped it yet.
    const ended = () => {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
        return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
      } catch {
        return true;
      }
    };
    await until("the application to end", ended);
  }

  /** Runs a function in the page. It sees nothing of the test but its arguments. */
  run<Args extends unknown[], Result>(
    body: (...args: Args) => Result,
    ...args: Args
  ): Promise<Awaited<Result>> {
    const script = `return (${body})(...arguments)`;
    return send("POST", `${this.session}/execute/sync`, { script, args });
  }

  /**
   * Loads the page again, and returns once the new page is there. `location.reload()` returns at
   * once, and until the new page replaces it the old one still answers, with all that it showed.
   */
  async reload(): Promise<void> {
    const born = () => this.run(() => performance.timeOrigin);
    const old = await born();
    await send("POST", `${this.session}/refresh`, {});
    await until("the page loaded again", async () => (await born()) !== old);
  }

  /** Calls a command as the page does. */
  invoke<Result = any>(command: string, args: object = {}): Promise<Awaited<Result>> {
    return this.run(
      (command, args): Result => (globalThis as any).pelko.invoke(command, args),
      command,
      args,
    );
  }

  /** All the text that the page shows. */
  text(): Promise<string> {
    return this.run(() => document.body.innerText);
  }

  /** Waits until the page shows that text, or text that the pattern matches. */
  async waitForText(text: string | RegExp): Promise<void> {
    const wanted = typeof text === "string" ? `"${text}"` : String(text);
    let shown = "";
    await until(
      () => `the text ${wanted}, where the page showed: ${shown}`,
      async () => {
        shown = await this.text();
        return typeof text === "string" ? shown.includes(text) : text.test(shown);
      },
    );
  }

  async waitForNoText(text: string): Promise<void> {
    await until(`"${text}" to go`, async () => !(await this.text()).includes(text));
  }

  /**
   * Clicks the control of that name, once the page shows it. Only the whole name will do: a
   * control whose name merely begins the same way may be another one, up before the one meant. A
   * test that means a part of a name says so with a pattern, as `/^Agent, model and effort, /`.
   */
  async click(name: string | RegExp): Promise<void> {
    const wanted = typeof name === "string" ? `"${name}"` : String(name);
    const sought = typeof name === "string" ? name : { source: name.source, flags: name.flags };
    let shown = "";
    await until(
      () => `a click on ${wanted}, where the page showed ${shown}`,
      async () => {
        const element = await this.run(findControl, sought);
        if (!element) {
          shown = await this.run(() => `${location.hash || "#/"}: ${document.body.innerText}`);
          return false;
        }
        return send("POST", `${this.session}/element/${Object.values(element)[0]}/click`, {}).then(
          () => true,
        );
      },
    );
  }

  /**
   * Turns the switch of that accessible name on or off, and waits until the page shows it so. A
   * switch moves only with the snapshot after its change is saved, and a click that lands while
   * the page still lays itself out is lost; a switch still showing the other state a moment after
   * a click gets another, which sends the same change again, never the opposite one.
   */
  async setSwitch(name: string, on: boolean): Promise<void> {
    const state = () => this.run(switchState, name);
    let shown = "";
    await until(
      () => `the switch "${name}" ${on ? "on" : "off"}, where the page showed: ${shown}`,
      async () => {
        if ((await state()) === String(on)) return true;
        await this.click(name);
        shown = await this.text();
        return vi
          .waitFor(async () => (await state()) === String(on) || Promise.reject(), {
            timeout: 2_000,
          })
          .catch(() => false);
      },
    );
  }

  /**
   * Presses keys on the desktop's own keyboard for the page: "Return", "ctrl+k". A window that has
   * only just shown, or been raised, gets the keyboard when the window manager comes round to it,
   * and keys pressed before that go to no one: so they are pressed once the page has it. Keys
   * meant for wherever the keyboard is, such as a shortcut of the whole desktop, are
   * `desktop.press`.
   */
  async press(...keys: string[]): Promise<void> {
    await this.#hasKeyboard();
    if (this.desktop.takesKeys === false) return this.#sendKeys(keys.map((key) => key.split("+")));
    this.desktop.press(...keys);
  }

  /** Types the text on the desktop's own keyboard for the page, once the page has it. */
  async type(text: string): Promise<void> {
    await this.#hasKeyboard();
    if (this.desktop.takesKeys === false) return this.#sendKeys([...text].map((key) => [key]));
    this.desktop.type(text);
  }

  /** Presses each chord through the WebDriver: its keys down in order, then up again. */
  async #sendKeys(chords: string[][]): Promise<void> {
    const actions = chords.flatMap((chord) => {
      const values = chord.map((key) => webDriverKeys[key] ?? key);
      return [
        ...values.map((value) => ({ type: "keyDown", value })),
        ...values.reverse().map((value) => ({ type: "keyUp", value })),
      ];
    });
    const keyboard = { type: "key", id: "keyboard", actions };
    await send("POST", `${this.session}/actions`, { actions: [keyboard] });
  }

  async #hasKeyboard(): Promise<void> {
    await until("the page to have the keyboard", () => this.run(() => document.hasFocus()));
  }
}

/** Runs in the page: whether the switch of that name is on, as "true" or "false". */
function switchState(name: string): string | undefined {
  return (
    document
      .querySelector(`button[role="switch"][aria-label="${CSS.escape(name)}"]`)
      ?.getAttribute("aria-checked") ?? undefined
  );
}

/**
 * Runs in the page: the control of that name, or whose name the pattern matches; of several, the
 * last, which lies on top. A control's names are its accessible name, its placeholder, its text,
 * and its text's first line, which is its label where notes, a count or a key follow.
 */
function findControl(name: string | { source: string; flags: string }): Element | undefined {
  const pattern = typeof name === "string" ? undefined : new RegExp(name.source, name.flags);
  const controls = [
    ...document.querySelectorAll<HTMLElement>(
      "button, a, input, textarea, select, summary, label, [role]",
    ),
  ]
    .filter((control) => control.offsetWidth > 0 && !control.closest("[inert], :disabled"))
    .reverse();
  const names = (control: HTMLElement) => {
    const text = control.innerText.trim();
    const label = text.split("\n")[0]?.trim();
    return [control.ariaLabel?.trim(), control.getAttribute("placeholder")?.trim(), text, label];
  };
  const named = (text: string | undefined) =>
    !!text && (pattern ? pattern.test(text) : text === name);
  return controls.find((control) => names(control).some(named));
}

async function send(method: string, address: string, body?: object): Promise<any> {
  const response = await fetch(address, { method, body: body && JSON.stringify(body) });
  const { value } = (await response.json()) as { value: any };
  if (!response.ok) throw new Error(`${value.error}: ${value.message}`);
  return value;
}

async function freePort(): Promise<number> {
  const server = net.createServer().listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address() as AddressInfo;
  await once(server.close(), "close");
  return port;
}
