import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { describe, expect, test } from "vitest";
import { ScratchHome } from "./support/home";
import { Logind } from "./support/logind";
import { Orphan } from "./support/orphan";
import { program, repositoryRoot } from "./support/programs";
import { Stranger, strangerMissing } from "./support/stranger";
import { until } from "./support/wait";

/** Pelko's user, at the laptop's seat. */
const user = 65534;

interface Somebody {
  as(...command: string[]): string[];
}

const seated: Somebody = {
  as: (...command) => [
    "setpriv",
    `--reuid=${user}`,
    `--regid=${user}`,
    "--clear-groups",
    ...command,
  ],
};

/** The seated user, in a user and pid namespace of their own. */
const namespaced: Somebody = {
  as: (...command) =>
    seated.as(
      "unshare",
      "--user",
      "--map-root-user",
      "--pid",
      "--fork",
      "--mount-proc",
      ...command,
    ),
};

/** Root, which makes the connections of many users that exist nowhere else. */
const superuser: Somebody = { as: (...command) => command };
const intruder = `${repositoryRoot}/tests/system/support/intruder.py`;
const socketPath = "/run/app.pelko.Pelko.lid";

function canPlayBothParts(): boolean {
  try {
    execFileSync("unshare", ["--mount", "setpriv", `--reuid=${user}`, "true"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

/** Why Pelko's user cannot have a user and pid namespace of their own here, or nothing. */
function namespacesMissing(): string | undefined {
  const [command, ...args] = namespaced.as("true");
  try {
    execFileSync(command!, args, { stdio: "ignore" });
    return undefined;
  } catch {
    return "this machine gives its users no namespaces of their own";
  }
}

/** A laptop with Pelko installed: its programs see the home's folders as /run and /sys/class. */
class Laptop {
  readonly home = new ScratchHome();
  logind!: Logind;

  static async start(onExternalPower = ""): Promise<Laptop> {
    const laptop = new Laptop();
    const { home } = laptop;
    home.write("class/input/input0/capabilities/sw", "1\n");
    home.write("class/power_supply/BAT0/type", "Battery\n");
    home.write("class/power_supply/AC/online", "1\n");
    home.write("class/thermal/zone0/trip_point_0_type", "passive\n");
    home.write("class/thermal/zone0/trip_point_0_temp", "90000\n");
    home.write("class/thermal/zone0/temp", "50000\n");
    fs.mkdirSync(home.path("run/systemd/system"), { recursive: true });
    fs.copyFileSync(program("pelko-lid"), home.path("bin/pelko-lid"));
    fs.copyFileSync(program("pelko-drive"), home.path("bin/pelko"));
    fs.chownSync(home.root, user, user);

    laptop.logind = await Logind.start(home);
    laptop.logind.addLid(onExternalPower);
    laptop.logind.addSession(user);
    return laptop;
  }

  run(...command: string[]): Orphan {
    return this.runFrom(this.home.root, ...command);
  }

  /** As `run`, with the folder `home` as the user's home. */
  runFrom(home: string, ...command: string[]): Orphan {
    const enter =
      'root=$1 && shift && mount --bind "$root/run" /run && mount --bind "$root/class" /sys/class && exec "$@"';
    return new Orphan("unshare", ["--mount", "sh", "-c", enter, "sh", this.home.root, ...command], {
      env: { ...this.home.env, HOME: home },
    });
  }

  async startDaemon(): Promise<Orphan> {
    fs.rmSync(this.home.path("run/app.pelko.Pelko.lid"), { force: true });
    const daemon = this.run("pelko-lid");
    await until("the daemon to listen", () => this.isListening());
    return daemon;
  }

  /**
   * Whether the daemon takes connections. Its socket's file appears at once but lets nobody in
   * until the daemon has opened it to all and listens, and a test that stops the daemon between
   * the two would have its callers refused.
   */
  isListening(): boolean {
    let held: Set<string>;
    try {
      held = new Set(openFiles(this.daemon()));
    } catch {
      return false;
    }
    // Num RefCount Protocol Flags Type St Inode Path, where the flags of a listening socket are
    // 00010000. Other laptops' daemons listen at the same path, so it must be this one's own.
    return fs
      .readFileSync("/proc/net/unix", "utf8")
      .split("\n")
      .map((line) => line.trim().split(/\s+/))
      .some(
        ([, , , flags, , , inode, path]) =>
          path === socketPath && flags === "00010000" && held.has(`socket:[${inode}]`),
      );
  }

  /**
   * Starts the application as the user, from `home`, switches the feature on and waits for the
   * phase.
   */
  async enable(name: string, phase: string, home = this.home.root): Promise<Orphan> {
    const application = this.runFrom(
      home,
      "setpriv",
      `--reuid=${user}`,
      `--regid=${user}`,
      "--clear-groups",
      name,
    );
    const call = { id: 1, command: "lid_settings", args: { action: "enable" } };
    // A wait that fails tells what the application said instead, such as a lease that is taken,
    // what it wrote of its own end, and whether the daemon still runs.
    const said = () => application.stdout.matchAll(/"phase":"(\w+)"/g);
    const seen = () => [...new Set([...said()].map(([, one]) => one))].join(", ");
    const ended = () => application.stderr.trim().split("\n").at(-1) || "nothing";
    const daemon = () => (this.isRunning() ? "runs" : "has ended");
    await until(
      () =>
        `the phase "${phase}", having seen ${seen() || "no phase"}; the application wrote ` +
        `${ended()} on its errors, and the daemon ${daemon()}`,
      () => {
        application.stdin.write(`${JSON.stringify(call)}\n`);
        return application.stdout.includes(`"phase":"${phase}"`);
      },
    );
    return application;
  }

  /** Locks the screen and closes the lid, as often as it takes the daemon to see both states. */
  async leaveLocked(): Promise<void> {
    while (!this.isKeptAwake()) {
      for (const locked of [false, true]) {
        this.logind.setLocked(locked);
        await new Promise((seen) => setTimeout(seen, 1500));
      }
    }
    this.logind.setLidClosed(true);
  }

  /** Whether the daemon's process is still there. */
  isRunning(): boolean {
    try {
      return this.daemon() > 0;
    } catch {
      return false;
    }
  }

  /** The daemon's process, which the test can stop to line its callers up. */
  daemon(): number {
    const exe = this.home.path("bin/pelko-lid");
    const pid = fs.readdirSync("/proc").find((entry) => {
      try {
        return fs.readlinkSync(`/proc/${entry}/exe`) === exe;
      } catch {
        return false;
      }
    });
    if (pid === undefined) throw new Error("pelko-lid is not running");
    return +pid;
  }

  /**
   * Runs the intruder as somebody who may reach Pelko's program but nothing else here, through the
   * command that `as` gives.
   */
  intrude(somebody: Somebody, ...args: string[]): Orphan {
    fs.chmodSync(this.home.root, 0o755);
    const pelko = this.home.path("bin/pelko");
    return this.run(
      ...somebody.as(
        "/usr/bin/python3",
        intruder,
        args[0]!,
        socketPath,
        ...args.slice(1).map((arg) => (arg === "pelko" ? pelko : arg)),
      ),
    );
  }

  /**
   * Runs the intruder while the daemon is stopped, until its first line: so the daemon accepts its
   * connections only after the process that made them has become Pelko.
   */
  async intrudeUnseen(somebody: Somebody, ...args: string[]): Promise<Orphan> {
    const daemon = this.daemon();
    process.kill(daemon, "SIGSTOP");
    try {
      const intrusion = this.intrude(somebody, ...args);
      await intrusion.firstLine();
      return intrusion;
    } finally {
      process.kill(daemon, "SIGCONT");
    }
  }

  isKeptAwake(): boolean {
    return this.logind.inhibitors().includes("sleep:handle-lid-switch");
  }
}

// The daemon insists on being root, and on a client that is not.
describe.skipIf(!canPlayBothParts())("pelko-lid", () => {
  test("keeps a locked laptop awake until it overheats, and leaves with the application", async () => {
    const laptop = await Laptop.start();
    const daemon = await laptop.startDaemon();
    const application = await laptop.enable("pelko", "ready");
    await laptop.leaveLocked();

    laptop.home.write("class/thermal/zone0/temp", "91000\n");
    await until("the laptop to sleep", () => laptop.logind.calls.includes("Suspend"));
    await until("normal sleep", () => !laptop.isKeptAwake());

    await application.kill();
    expect(await daemon.exited).toBe(0);
  });

  test("a session's end does not put to sleep a laptop that stays awake when plugged in", async () => {
    const laptop = await Laptop.start("ignore");
    const daemon = await laptop.startDaemon();
    const application = await laptop.enable("pelko", "ready");
    await laptop.leaveLocked();

    laptop.home.write("class/thermal/zone0/temp", "91000\n");
    await until("normal sleep", () => !laptop.isKeptAwake());
    await application.kill();
    expect(await daemon.exited).toBe(0);
    expect(laptop.logind.calls).not.toContain("Suspend");
  });

  test("a crash of the daemon ends in normal sleep", async () => {
    const laptop = await Laptop.start();
    const daemon = await laptop.startDaemon();
    await laptop.enable("pelko", "ready");
    await laptop.leaveLocked();

    await daemon.kill();
    await until("normal sleep", () => !laptop.isKeptAwake());
    expect(laptop.home.exists("run/pelko-lid-active")).toBe(true);
    await laptop.startDaemon();
    await until("the laptop to sleep", () => laptop.logind.calls.includes("Suspend"));
    expect(laptop.home.exists("run/pelko-lid-active")).toBe(false);
  });

  test("Pelko takes its lease again once the daemon is back", async () => {
    const laptop = await Laptop.start();
    const daemon = await laptop.startDaemon();
    const application = await laptop.enable("pelko", "ready");
    await daemon.kill();
    const status = { id: 2, command: "lid_settings", args: { action: "status" } };
    const phaseSince = async (start: number, phase: string) =>
      until(`the phase "${phase}"`, async () => {
        application.stdin.write(`${JSON.stringify(status)}\n`);
        await new Promise((asked) => setTimeout(asked, 200));
        return application.stdout.indexOf(`"phase":"${phase}"`, start) >= 0;
      });

    await phaseSince(application.stdout.length, "unreachable");
    await laptop.startDaemon();
    await phaseSince(application.stdout.length, "ready");
  });

  test("a Pelko started again at once is ready at once, not told that the lease is taken", async () => {
    const laptop = await Laptop.start();
    await laptop.startDaemon();
    // Another of the user's programs keeps this daemon running, as the system would start another.
    await laptop.intrudeUnseen(seated, "hold", "pelko", "1");
    const first = await laptop.enable("pelko", "ready");
    await first.kill();
    const again = await laptop.enable("pelko", "ready");
    expect(again.stdout).not.toContain('"phase":"busy"');
  });

  test("a seat whose session does not answer takes the lease from nobody", async () => {
    const laptop = await Laptop.start();
    await laptop.startDaemon();
    const holder = await laptop.enable("pelko", "ready");
    laptop.logind.stopAnswering("c1");
    // The daemon reads the seats at most once a second: the next connection makes a new reading.
    await new Promise((aged) => setTimeout(aged, 1500));

    // A second copy, which has a home of its own, is told that the lease is taken: the first
    // still holds it, and the user is still at the seat.
    const elsewhere = laptop.home.path("elsewhere");
    fs.mkdirSync(elsewhere);
    fs.chownSync(elsewhere, user, user);
    const second = await laptop.enable("pelko", "busy", elsewhere);
    expect(second.stdout).not.toContain('"phase":"unlock"');
    expect(holder.stdout).not.toContain('"phase":"unlock"');
  });

  test("serves no other program", async () => {
    const laptop = await Laptop.start();
    fs.copyFileSync(program("pelko-drive"), laptop.home.path("bin/impostor"));
    await laptop.startDaemon();
    const impostor = await laptop.enable("impostor", "unreachable");
    expect(impostor.stdout).not.toContain("ready");
  });

  test.for([
    ["handover", "not one that it handed the connection to"],
    ["early", "and only what it sent once it ran Pelko"],
    ["forge", "not one that names it as the sender from a namespace of its own"],
  ])("hears only the process that connected (%s): %s", async ([mode], { skip }) => {
    const missing = mode === "forge" ? namespacesMissing() : undefined;
    skip(missing !== undefined, missing);
    const laptop = await Laptop.start();
    await laptop.startDaemon();
    const intrusion = await laptop.intrudeUnseen(
      mode === "forge" ? namespaced : seated,
      mode!,
      "pelko",
    );
    await until("the answer", () => intrusion.stdout.match(/closed|phase|error/));
    expect(intrusion.stdout).toMatch(/^handed over\nclosed\n/);
  });

  test("the connections of users who switched away from the seat make room for Pelko", async () => {
    const laptop = await Laptop.start();
    await laptop.startDaemon();
    // Four users had the seat in turn, and hold every place that the daemon has.
    const first = 41000;
    const sessions = [0, 1, 2, 3].map((offset) => `c${offset + 2}`);
    sessions.forEach((id, offset) => laptop.logind.addSession(first + offset, id));
    const crowd = await laptop.intrudeUnseen(superuser, "crowd", "pelko", `${first}`, "4", "4");
    expect(crowd.stdout).toBe("connected\n");
    for (const id of sessions) laptop.logind.setActive(id, false);

    // At once, though the seats were read a moment ago with the four of them there.
    const application = await laptop.enable("pelko", "ready");
    expect(application.stdout).not.toContain('"phase":"unreachable"');
  });

  describe("against other users", () => {
    const missing = strangerMissing();

    test("keeps serving Pelko through a flood, and holds nothing of many users", async ({
      skip,
    }) => {
      skip(missing !== undefined, missing);
      const laptop = await Laptop.start();
      await laptop.startDaemon();
      const stranger = Stranger.create();
      const daemon = laptop.daemon();
      const before = descriptors(daemon);
      const crowd = await laptop.intrudeUnseen(superuser, "crowd", "pelko", "40000", "100", "4");
      await laptop.intrudeUnseen(stranger, "hold", "pelko", "200");
      const flood = laptop.intrude(stranger, "flood");
      await until("the flood", () => flood.stdout.includes("flooding"));

      await laptop.enable("pelko", "ready");
      expect(await Promise.race([flood.exited.then(() => "ended"), "flooding"])).toBe("flooding");
      expect(crowd.stdout).toBe("connected\n");
      // Pelko's own, one to the system bus and the process descriptor of Pelko's, of the 600 made.
      expect(descriptors(daemon) - before).toBeLessThan(10);
    });
  });
});

/** What a process's descriptors are open on, such as "socket:[4711]". */
function openFiles(pid: number): string[] {
  return fs
    .readdirSync(`/proc/${pid}/fd`)
    .map((fd) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        return "";
      }
    })
    .filter((link) => link !== "");
}

/** The descriptors that a process holds open. */
function descriptors(pid: number): number {
  return openFiles(pid).length;
}
