import { showWhenFailed } from "./finish";
import type { ScratchHome } from "./home";
import { Orphan } from "./orphan";

/** A program that the bus starts when a client first asks for its name. */
export interface BusService {
  /** The well-known name that it owns, e.g. "org.freedesktop.portal.Desktop". */
  name: string;
  /** The program and its arguments; each is quoted for the bus. */
  exec: string[];
}

/** Another user whose programs join the bus too, and where its socket is, in a folder they reach. */
export interface BusGuest {
  user: string;
  socket: string;
}

/**
 * Starts a message bus of the test's own, which knows none of this machine's services but those
 * given, and gives its address. The services run in the bus's environment, the home's, in which
 * the session bus is this one. Only the test's own user may join, and the guest where named. What
 * the services write is shown if the test fails.
 */
export function startBus(
  home: ScratchHome,
  kind: "session" | "system",
  services: BusService[] = [],
  guest?: BusGuest,
): Promise<string> {
  const socket = guest?.socket ?? home.path(`${kind}-bus`);
  const folder = home.path(`${kind}-bus-services`);
  for (const service of services) {
    const exec = service.exec.map(quoteForBus).join(" ");
    home.write(
      `${kind}-bus-services/${service.name}.service`,
      `[D-BUS Service]\nName=${service.name}\nExec=${exec}\n`,
    );
  }
  const config = home.write(
    `${kind}-bus.conf`,
    `<busconfig>
      <type>${kind}</type>
      <listen>unix:path=${socket}</listen>
      ${services.length ? `<servicedir>${folder}</servicedir>` : ""}
      <policy context="default">
        ${guest ? `<allow user="${guest.user}"/>` : ""}
        <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
      </policy>
    </busconfig>`,
  );
  const args = ["--config-file", config, "--print-address", "--nofork"];
  const env = { ...home.env };
  env[kind === "session" ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS"] =
    `unix:path=${socket}`;
  const daemon = new Orphan("dbus-daemon", args, { env });
  if (services.length)
    showWhenFailed(`What the services of a ${kind} bus wrote`, () => daemon.stderr);
  return daemon.firstLine();
}

/** Quotes an argument of a service's Exec line, which the bus splits as a shell would. */
function quoteForBus(argument: string): string {
  return /^[\w@%+=:,./-]+$/.test(argument) ? argument : `'${argument.replaceAll("'", `'\\''`)}'`;
}
