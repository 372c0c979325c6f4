import path from "node:path";
import type { VirtualDesktop } from "./desktop";
import { showWhenFailed } from "./finish";
import type { ScratchHome } from "./home";
import type { Orphan } from "./orphan";
import { dbusmock } from "./programs";
import { runProgram } from "./run";
import { until } from "./wait";

const name = "org.freedesktop.portal.Desktop";
const object = "/org/freedesktop/portal/desktop";
const template = path.join(import.meta.dirname, "portal_template.py");

/** python3-dbusmock as the desktop portal's global shortcuts, on the test's session bus. */
export class ShortcutPortal {
  private constructor(
    private readonly home: ScratchHome,
    private readonly process: Orphan,
  ) {}

  /**
   * `chosen` is what its user picks in its dialog in place of the keys that Pelko asks for, and
   * `declined` that the user turns the binding down there. A portal that `answersAfter` some
   * seconds holds every call for that long, from its start; it is given back once it is on the bus.
   * One that `bindsOnCreation`, as KDE's portal of Plasma 5.27, binds what a session is made with
   * and answers BindShortcuts with no shortcuts; `listsAfter` holds ListShortcuts' answers for some
   * seconds, and with `listFails` they are failures; `createsAfter` holds CreateSession's answers,
   * and with `creationFails` the portal makes no session, as one without a backend for them. One
   * that `closesAfter` some seconds lets go of a session that long after its Close, answers the Close
   * only then, and forgets a session made under the same name meanwhile, as one that works on calls
   * side by side may.
   */
  static async start(
    home: ScratchHome,
    desktop: VirtualDesktop,
    user: {
      chosen?: string;
      declined?: boolean;
      answersAfter?: number;
      bindsOnCreation?: boolean;
      listsAfter?: number;
      listFails?: boolean;
      createsAfter?: number;
      creationFails?: boolean;
      closesAfter?: number;
    } = {},
  ): Promise<ShortcutPortal> {
    const { answersAfter, bindsOnCreation, listsAfter, listFails, createsAfter, ...rest } = user;
    const { creationFails, closesAfter, ...choices } = rest;
    const parameters = JSON.stringify({
      ...choices,
      creation_fails: creationFails ?? false,
      answers_after: answersAfter ?? 0,
      binds_on_creation: bindsOnCreation ?? false,
      lists_after: listsAfter ?? 0,
      list_fails: listFails ?? false,
      creates_after: createsAfter ?? 0,
      closes_after: closesAfter ?? 0,
    });
    const mock = dbusmock(["--session", "--template", template, "--parameters", parameters]);
    const running = desktop.launch(mock.command, mock.args, mock.env);
    showWhenFailed("What the stand-in portal was asked, and wrote", () =>
      [running.stdout, running.stderr].join("\n"),
    );
    const portal = new ShortcutPortal(home, running);
    if (answersAfter) {
      await until("the portal on the bus", () => portal.owned());
      return portal;
    }
    await until("the portal", () => {
      try {
        return portal.call("org.freedesktop.DBus.Mock.GetCalls");
      } catch {
        return false;
      }
    });
    return portal;
  }

  /** Each call that it got, one a line with its arguments, and each signal that it sent. */
  get calls(): string {
    return this.process.stdout;
  }

  /** The user presses the keys that the newest session bound. */
  press(): void {
    this.call("org.freedesktop.DBus.Mock.Press", "popout");
  }

  /** The desktop's user binds the newest session's shortcut to other keys in its own settings. */
  rebind(keys: string): void {
    this.call("org.freedesktop.DBus.Mock.Rebind", keys);
  }

  /** The desktop closes the newest session, as when its user takes the keys from Pelko. */
  end(): void {
    this.call("org.freedesktop.DBus.Mock.End");
  }

  /** The portal leaves the bus, as when it fails. */
  stop(): Promise<void> {
    return this.process.kill();
  }

  private owned(): boolean {
    const ask = ["call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus"];
    const reply = runProgram("gdbus", [...ask, "-m", "org.freedesktop.DBus.NameHasOwner", name], {
      env: this.home.env,
      encoding: "utf8",
    });
    return reply.includes("true");
  }

  private call(method: string, ...args: string[]): string {
    const call = ["call", "--session", "-d", name, "-o", object, "-m", method, "--", ...args];
    return runProgram("gdbus", call, { env: this.home.env, encoding: "utf8", stdio: "pipe" });
  }
}
