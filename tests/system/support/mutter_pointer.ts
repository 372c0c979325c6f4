/**
 * The program behind `WaylandSession.pointer()` under mutter, which offers clients no virtual
 * pointer: it drives the compositor's remote desktop, on the compositor's own session bus.
 */
import fs from "node:fs";
import path from "node:path";
import { Orphan } from "./orphan";
import { program } from "./programs";
import type { WaylandSession } from "./wayland";

/** Starts `pelko-mutter-pointer` for the mutter that serves the session. */
export function startMutterPointer(session: WaylandSession): Orphan {
  const { bus, uid, gid } = compositorOf(session);
  // Mutter's bus lets in its own user alone.
  const env = { PATH: "/usr/bin:/bin", HOME: "/" };
  return new Orphan(program("pelko-mutter-pointer"), [bus], { env, cwd: "/", uid, gid });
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
