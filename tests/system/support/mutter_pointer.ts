/**
 * A pointer of a headless mutter, through the compositor's remote desktop. Its presses reach
 * mutter as a user's do, wherever they fall, on the compositor's own background too, which no
 * client hears of; `xdotool`'s reach only XWayland.
 *
 *   const pointer = await mutterPointer(session);
 *   await pointer.move(x, y);
 *   await pointer.click();
 */
import fs from "node:fs";
import path from "node:path";
import { program } from "./programs";
import { Orphan } from "./orphan";
import { until } from "./wait";
import type { SessionPointer, WaylandSession } from "./wayland";

/** Under mutter, a pointer on its screen until the test finishes. */
export async function mutterPointer(session: WaylandSession): Promise<SessionPointer> {
  const { bus, uid, gid } = compositorOf(session);
  // Mutter's bus lets in its own user alone.
  const pointer = new Orphan(program("pelko-mutter-pointer"), [bus], {
    env: { PATH: "/usr/bin:/bin", HOME: "/" },
    cwd: "/",
    uid,
    gid,
  });
  let answered = 0;
  const say = async (command: string) => {
    pointer.stdin.write(`${command}\n`);
    const wanted = ++answered;
    await until(`the pointer to ${command}`, () => {
      if (pointer.stderr) throw new Error(pointer.stderr.trim());
      return pointer.stdout.split("\n").filter((line) => line === "done").length >= wanted;
    });
  };
  return { move: (x, y) => say(`move ${x} ${y}`), click: () => say("click") };
}

/** The session bus and the user of the mutter that serves the session's Wayland socket. */
function compositorOf(session: WaylandSession): { bus: string; uid: number; gid: number } {
  const runtime = `XDG_RUNTIME_DIR=${path.dirname(session.env.WAYLAND_DISPLAY!)}`;
  for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() !== "mutter") continue;
      const env = fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      const bus = env.find((entry) => entry.startsWith("DBUS_SESSION_BUS_ADDRESS="));
      if (!env.includes(runtime) || !bus) continue;
      const { uid, gid } = fs.statSync(`/proc/${pid}`);
      return { bus: bus.slice(bus.indexOf("=") + 1), uid, gid };
    } catch {
      // It has gone already.
    }
  }
  throw new Error("no mutter serves this session");
}
