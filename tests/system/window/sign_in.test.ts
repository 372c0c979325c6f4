import { expect, test } from "vitest";
import { ScratchHome, withoutBrowser } from "../support/home";
import { processesIn } from "../support/leftovers";
import { agentProgram } from "../support/programs";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

const shots = process.env.PELKO_SCREENSHOTS;

/**
 * A computer where nothing opens a browser and the terminal dies at once, as a terminal that runs
 * only on Wayland does on X11.
 */
function homeWithoutBrowser(): ScratchHome {
  const home = new ScratchHome({ CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1" });
  home.install("claude", agentProgram("claude"));
  withoutBrowser(home);
  home.write(
    "bin/x-terminal-emulator",
    "#!/bin/sh\necho 'failed to connect to wayland; no compositor running' >&2\nexit 1\n",
    0o755,
  );
  skipFirstRun(home);
  return home;
}

test("Claude's sign-in without a browser shows its address at once, and then the command to type", async () => {
  const home = homeWithoutBrowser();
  const window = await AppWindow.open(home);
  await window.run(() => (location.hash = "#/settings"));
  await window.waitForText("Summaries");
  await window.click("Sign in");

  // The real tool prints where to sign in, which the page shows while it waits.
  await window.waitForText("If no browser opened, open this address in one to sign in:");
  const text = await window.text();
  expect(text).toMatch(/https:\/\/\S+\/oauth\/authorize\?\S+/);
  expect(text).toContain("Waiting for the browser…");
  // Once, although the Agents and the Suggestions sections both show the sign-in.
  expect(text.split("If no browser opened")).toHaveLength(2);
  if (shots) window.desktop.screenshot(`${shots}/sign-in-address.png`);

  // The sign-in ends without success.
  const login = () =>
    [...processesIn(home.root)].filter(([, command]) => / auth login/.test(command));
  await until("claude auth login", () => login().length > 0);
  for (const [pid] of login()) process.kill(pid, "SIGKILL");
  await window.waitForText("The sign-in did not finish.");
  expect(await window.text()).not.toContain("If no browser opened");

  const notOpened =
    "The terminal did not open. Sign in by running claude auth login in a terminal.";
  await window.click("Open a terminal to sign in");
  await window.waitForText(notOpened);
  expect((await window.text()).split(notOpened)).toHaveLength(2);
  if (shots) {
    await window.run(() =>
      document.querySelector("[role=alert]")?.scrollIntoView({ block: "center" }),
    );
    await new Promise((resolve) => setTimeout(resolve, 400));
    window.desktop.screenshot(`${shots}/sign-in-no-terminal.png`);
  }

  // Once the user has gone on, the failure is no longer shown.
  await window.run(() => (location.hash = "#/"));
  await window.waitForNoText(notOpened);
  await window.run(() => (location.hash = "#/settings"));
  await window.waitForText("Summaries");
  expect(await window.text()).not.toContain(notOpened);
});

test("a Claude account that cannot be added says why once, by its button", async () => {
  const home = homeWithoutBrowser();
  // A file where the accounts' folders go.
  home.write(".pelko/claude-accounts", "");
  const window = await AppWindow.open(home);
  await window.run(() => (location.hash = "#/settings"));
  await window.waitForText("Add a Claude account");
  await window.click("Add a Claude account");

  const failed = "Could not make the account's folder";
  await window.waitForText(failed);
  const text = await window.text();
  expect(text.split(failed)).toHaveLength(2);
  expect(text.indexOf(failed)).toBeLessThan(text.indexOf("Each account you add signs in"));
});
