import type { ScratchHome } from "./home";
import { Orphan } from "./orphan";

/** Starts a message bus that knows none of this machine's services, and gives its address. */
export function startBus(home: ScratchHome, kind: "session" | "system"): Promise<string> {
  const config = home.write(
    `${kind}-bus.conf`,
    `<busconfig>
      <listen>unix:path=${home.path(`${kind}-bus`)}</listen>
      <policy context="default">
        <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
      </policy>
    </busconfig>`,
  );
  const args = ["--config-file", config, "--print-address"];
  return new Orphan("dbus-daemon", args, { env: home.env }).firstLine();
}
