import { expect, test } from "vitest";
import { desktops, openOn, shoot } from "../support/desktops";
import { ScratchHome } from "../support/home";
import { agentProgram } from "../support/programs";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

/** A Codex whose app-server answers the handshake and refuses the question of its limits. */
function installRefusingCodex(home: ScratchHome): void {
  home.write(
    "bin/codex",
    `#!/bin/sh
    [ "$1" = --version ] && echo codex 0.177.3 && exit
    read line; echo '{"id":1,"result":{}}'
    read line; read line
    echo '{"id":2,"error":{"code":-32600,"message":"not signed in"}}'`,
    0o755,
  );
}

test("a connected Codex whose usage cannot be read stays in Usage, which says that it could not read it", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  installRefusingCodex(home);
  const window = await AppWindow.open(home);
  await window.invoke("connect", { agents: ["codex"] });

  await window.run(() => void (location.hash = "#/usage"));
  await window.waitForText("Connected agent");
  await window.waitForText(
    /Codex\s+Pelko couldn’t read its usage just now\. Refresh to try again\./,
  );
});

test("a Codex that has never signed in reads as signed out in Usage, also after a refresh", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  // The real Codex, which notes each of its runs that asks for an account's limits.
  const reads = home.path("limit-reads");
  home.write(
    "bin/codex",
    `#!/bin/sh
    [ -n "$CODEX_HOME" ] && echo read >> ${reads}
    exec ${agentProgram("codex")} "$@"`,
    0o755,
  );
  const readsSoFar = () => (home.exists("limit-reads") ? home.read("limit-reads").length : 0);
  const window = await AppWindow.open(home);
  await window.invoke("connect", { agents: ["codex"] });

  await window.run(() => void (location.hash = "#/usage"));
  await window.waitForText(/Codex\s+Signed out/);
  const before = readsSoFar();
  await window.click("Refresh usage limits");
  await until("Codex to be asked again", () => readsSoFar() > before);
  await window.waitForNoText("Checking…");
  const shown = await window.text();
  expect(shown).toMatch(/Codex\s+Signed out/);
  expect(shown).not.toContain("couldn’t read its usage");
});

// The page's own locale is the desktop's language, which says nothing of how the user has times
// written. Every desktop hands the page the user's clock of the whole day and of half of it, whose
// hour may have one digit, as "0:41".
const clocks: [string, Record<string, string>, RegExp][] = [
  ["day", { LANG: "en_US.UTF-8", LC_TIME: "en_GB.UTF-8" }, /Checked \d\d?:\d\d(?!\s?[AP]M)/],
  ["half day", { LANG: "en_GB.UTF-8", LC_TIME: "en_US.UTF-8" }, /Checked \d\d?:\d\d\s[AP]M/],
  // The C locale, which the scratch home has, writes English by a clock of the whole day.
  ["day, in the C locale", { LANG: "C.UTF-8" }, /Checked \d\d?:\d\d(?!\s?[AP]M)/],
  [
    "day, by LC_ALL",
    { LC_ALL: "de_DE.UTF-8", LC_TIME: "en_US.UTF-8" },
    /Checked \d\d?:\d\d(?!\s?[AP]M)/,
  ],
];
const clocksOnEachDesktop = desktops.flatMap((desktop) =>
  (desktop === "openbox" ? clocks : clocks.slice(0, 2)).map(
    (clock) => [desktop, ...clock] as const,
  ),
);

test.for(clocksOnEachDesktop)(
  "on %s Usage says when it checked by the user's clock of the whole %s",
  async ([desktop, clock, locale, checked], context) => {
    const home = new ScratchHome(locale);
    skipFirstRun(home);
    installRefusingCodex(home);
    const window = await openOn(context, desktop, home);
    await window.invoke("connect", { agents: ["codex"] });
    await window.run(() => void (location.hash = "#/usage"));
    await window.waitForText(checked);
    await shoot(window, `${desktop}-usage-checked-${clock.replaceAll(/\W+/g, "-")}`);
  },
);
