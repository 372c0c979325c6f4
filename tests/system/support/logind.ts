import { startBus } from "./bus";
import type { ScratchHome } from "./home";
import { Orphan } from "./orphan";
import { dbusmock } from "./programs";
import { runProgram } from "./run";

const name = "org.freedesktop.login1";
const managerPath = "/org/freedesktop/login1";
const manager = `${name}.Manager`;
const mock = "org.freedesktop.DBus.Mock";

/** python3-dbusmock's logind, on a system bus of one test's own. */
export class Logind {
  private constructor(
    private readonly home: ScratchHome,
    private readonly process: Orphan,
  ) {}

  /** Programs that start in the home afterwards take it for the system's. */
  static async start(home: ScratchHome): Promise<Logind> {
    home.env.DBUS_SYSTEM_BUS_ADDRESS = await startBus(home, "system");
    const { command, args, env } = dbusmock(["--template", "logind"]);
    const logind = new Logind(home, new Orphan(command, args, { env: { ...home.env, ...env } }));
    logind.gdbus("wait", "--system", "--timeout", "60", name);
    return logind;
  }

  /** Names every method that was called, one a line. */
  get calls(): string {
    return this.process.stdout;
  }

  inhibitors(): string {
    return this.call(managerPath, `${manager}.ListInhibitors`);
  }

  announceSleep(goingToSleep: boolean): void {
    const signal = [manager, "PrepareForSleep", "b", `[<${goingToSleep}>]`];
    this.call(managerPath, `${mock}.EmitSignal`, ...signal);
  }

  /** `onExternalPower` is what closing the lid does while the laptop is plugged in, if that differs. */
  addLid(onExternalPower = ""): void {
    const properties = `{'LidClosed': <false>, 'HandleLidSwitch': <'suspend'>, 'HandleLidSwitchExternalPower': <'${onExternalPower}'>}`;
    this.call(managerPath, `${mock}.AddProperties`, manager, properties);
  }

  setLidClosed(closed: boolean): void {
    this.call(managerPath, `${mock}.UpdateProperties`, manager, `{'LidClosed': <${closed}>}`);
  }

  /** Seats a user at the console, in a session that is the active one unless told otherwise. */
  addSession(user: number, id = "c1"): void {
    this.call(managerPath, `${mock}.AddSession`, id, "seat0", String(user), "user", "true");
  }

  /** As a switch of users does to the session that it leaves, or to the one that it returns to. */
  setActive(id: string, active: boolean): void {
    const properties = `{'Active': <${active}>}`;
    this.call(
      `${managerPath}/session/${id}`,
      `${mock}.UpdateProperties`,
      `${name}.Session`,
      properties,
    );
  }

  /**
   * The session stays listed, but what is asked of its properties comes back as a call that got
   * no answer, as from a logind too busy to answer in time.
   */
  stopAnswering(id: string): void {
    const noReply =
      "dbus.exceptions.DBusException('no answer', name='org.freedesktop.DBus.Error.NoReply')";
    this.call(
      `${managerPath}/session/${id}`,
      `${mock}.AddMethod`,
      "org.freedesktop.DBus.Properties",
      "GetAll",
      "s",
      "a{sv}",
      `raise ${noReply}`,
    );
  }

  setLocked(locked: boolean): void {
    this.call(`${managerPath}/session/c1`, `${name}.Session.SetLockedHint`, String(locked));
  }

  private call(path: string, method: string, ...args: string[]): string {
    return this.gdbus("call", "--system", "-d", name, "-o", path, "-m", method, ...args);
  }

  private gdbus(...args: string[]): string {
    return runProgram("gdbus", args, { env: this.home.env, encoding: "utf8" });
  }
}
