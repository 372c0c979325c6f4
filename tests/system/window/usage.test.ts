import { test } from "vitest";
import { ScratchHome } from "../support/home";
import { AppWindow, skipFirstRun } from "../support/window";

test("a connected Codex whose usage cannot be read stays in Usage, which says that it could not read it", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  // Its app-server answers the handshake and refuses the question of its limits.
  home.write(
    "bin/codex",
    `#!/bin/sh
    [ "$1" = --version ] && echo codex 0.177.3 && exit
    read line; echo '{"id":1,"result":{}}'
    read line; read line
    echo '{"id":2,"error":{"code":-32600,"message":"not signed in"}}'`,
    0o755,
  );
  const window = await AppWindow.open(home);
  await window.invoke("connect", { agents: ["codex"] });

  await window.run(() => void (location.hash = "#/usage"));
  await window.waitForText("Connected agent");
  await window.waitForText(
    /Codex\s+Pelko couldn’t read its usage just now\. Refresh to try again\./,
  );
});
