import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { expect, test } from "vitest";
import { VirtualDesktop } from "../support/desktop";
import { ScratchHome } from "../support/home";
import { processesIn } from "../support/leftovers";
import { agentProgram, dbusmock } from "../support/programs";
import { until } from "../support/wait";
import { AppWindow, connectTheOneAgent } from "../support/window";

const connected = (home: ScratchHome, settings: string) =>
  home.exists(settings) && home.read(settings).includes("pelko-hook");

test("the first run connects the agents that its first card suggests", async () => {
  const home = new ScratchHome();
  fs.mkdirSync(home.path(".claude"));
  home.install("codex", agentProgram("codex"));
  const window = await AppWindow.open(home);

  await window.click("Set up Pelko");
  await window.click("Connect agents");
  await window.waitForText("Connect your agents");
  await window.click("Connect 2");
  await window.waitForText("Sign in for summaries");
  await until("Claude Code and Codex connected", () =>
    [".claude/settings.json", ".codex/hooks.json"].every((file) => connected(home, file)),
  );
});

test("a first run that a restart breaks off at Claude's sign-in offers the sign-in again while Claude is signed out", async () => {
  const home = new ScratchHome();
  home.install("claude", agentProgram("claude"));
  let window = await AppWindow.open(home);
  await connectTheOneAgent(window);
  await until("Claude Code connected", () => connected(home, ".claude/settings.json"));

  await window.quit(home);
  window = await AppWindow.open(home, window.desktop);
  await window.click("Set up Pelko");
  await window.click("Connect agents");
  await window.waitForText("Sign in for summaries");
  await window.waitForText("Sign in to Claude");
  expect(await window.text()).not.toContain("Connect your agents");
});

test("skipping Claude's sign-in while it waits for the browser ends the sign-in, which Settings no longer shows", async () => {
  const home = new ScratchHome({ CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1" });
  home.install("claude", agentProgram("claude"));
  // A browser that opens and is left alone.
  home.write("bin/xdg-open", "#!/bin/sh\nexit 0\n", 0o755);
  const window = await AppWindow.open(home);
  await window.click("Set up Pelko");
  await window.click("Connect agents");
  await window.click("Connect 1");
  await window.click("Sign in to Claude");
  await window.waitForText("Waiting for the browser…");
  const login = () =>
    [...processesIn(home.root)].filter(([, command]) => / auth login/.test(command));
  await until("claude auth login", () => login().length > 0);

  await window.click("Not now");
  await window.waitForNoText("Sign in for summaries");
  await until("the sign-in to end", () => login().length === 0);
  await window.run(() => void (location.hash = "#/settings"));
  await window.waitForText("Summaries");
  // Settings hears that the sign-in ended a moment after its process went.
  await window.waitForNoText("Waiting for the browser…");
});

test("on a desktop without a notification service the first run offers no notifications, and Settings keeps their switch, saying why none come", async () => {
  const home = new ScratchHome();
  const window = await AppWindow.open(home);
  await window.click("Set up Pelko");
  await window.click("Computer only");
  await window.click("Connect agents");
  await window.waitForText("Keep Pelko close");
  await window.waitForText("Setup, 1 of 1");
  expect(await window.text()).not.toContain("Turn on notifications");
  await window.click("Continue");
  const settings = () => home.readJson(".pelko/settings.json");
  await until("the saved set-up", () => settings().setupDone);

  await window.run(() => void (location.hash = "#/settings"));
  await window.waitForText(
    "This desktop has no notification service, so none come now. Pelko uses one that runs when it starts.",
  );
  await window.setSwitch("Notify me when an agent needs you", false);
  await until("notifications off", () => settings().notifications === false);
  await window.setSwitch("Notify me when an agent needs you", true);
  await until("notifications on", () => settings().notifications === true);
});

/**
 * A notification service that takes its time over the first notification, as a desktop's does
 * that starts its service only then. Its output names each call that it gets.
 */
function slowNotifications(home: ScratchHome, desktop: VirtualDesktop, seconds: number) {
  const template = home.write(
    "slow_notifications.py",
    [
      `BUS_NAME = "org.freedesktop.Notifications"`,
      `MAIN_OBJ = "/org/freedesktop/Notifications"`,
      `MAIN_IFACE = "org.freedesktop.Notifications"`,
      "SYSTEM_BUS = False",
      "def load(mock, parameters):",
      `    mock.AddMethod(MAIN_IFACE, "GetCapabilities", "", "as", "ret = ['body', 'actions']")`,
      `    mock.AddMethod(MAIN_IFACE, "GetServerInformation", "", "ssss", "ret = ('slow', 'test', '1', '1.2')")`,
      `    mock.AddMethod(MAIN_IFACE, "CloseNotification", "u", "", "")`,
      `    mock.AddMethod(MAIN_IFACE, "Notify", "susssasa{sv}i", "u", "import time; time.sleep(${seconds}); ret = 1")`,
      "",
    ].join("\n"),
  );
  const started = dbusmock(["--session", "-t", template]);
  return desktop.launch(started.command, started.args, started.env);
}

test("turning on notifications in the first run says that it waits while the desktop's notification service is slow to show the first", async () => {
  const home = new ScratchHome();
  const desktop = await VirtualDesktop.start(home);
  const service = slowNotifications(home, desktop, 4);
  const call = ["call", "--session", "-d", "org.freedesktop.Notifications"];
  call.push("-o", "/org/freedesktop/Notifications", "-m", "org.freedesktop.DBus.Mock.GetCalls");
  await until("the notification service", () => {
    try {
      return execFileSync("gdbus", call, { env: home.env, stdio: "pipe" }).length > 0;
    } catch {
      return false;
    }
  });
  const window = await AppWindow.open(home, desktop);
  await window.click("Set up Pelko");
  await window.click("Computer only");
  await window.click("Connect agents");
  await window.waitForText("Turn on notifications");

  const waiting = "Waiting for the notification service…";
  await window.press("Return");
  await until("the first notification asked for", () => service.stdout.includes("Notify"));
  await window.waitForText(waiting);
  const shots = process.env.PELKO_SCREENSHOTS;
  if (shots) desktop.screenshot(`${shots}/first-run-notifications-waiting.png`);
  // A second press while it waits asks for no second notification.
  await window.press("Return");
  await window.waitForNoText(waiting);
  await window.waitForNoText("Turn on notifications");
  expect(service.stdout.match(/ Notify /g)).toHaveLength(1);
});
