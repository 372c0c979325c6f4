import { expect, test } from "vitest";
import { ScratchHome } from "../support/home";
import { TestRelay } from "../support/remote/relay";
import { ReleaseServer, missingForSsh, otherComputerOverSsh } from "../support/ssh";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

const missing = missingForSsh();

test("Devices sets another computer up over SSH, step by step, until it is on the account", async ({
  skip,
}) => {
  skip(missing !== undefined, `SSH set-up is not tried here: ${missing}`);
  const relay = await TestRelay.start();
  const releases = await ReleaseServer.start();
  releases.publishThisBuild();
  const { ssh, launcher } = await otherComputerOverSsh(relay, releases);

  const home = new ScratchHome({
    ...relay.environment,
    PELKO_MACHINE_NAME: "Studio",
    PELKO_DRIVE_SSH: ssh.client,
    PELKO_DRIVE_INSTALLER: releases.installerFile,
  });
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  await window.click("Settings");
  await window.click("Use Pelko on other devices");
  await window.click("Add a computer");
  await window.click("Install over SSH");
  await window.type(ssh.host);
  // Keys reach the page a moment after they were typed, and each one takes the consent back.
  await until("the whole address in its field", () =>
    window.run(
      (host) => (document.activeElement as HTMLInputElement | null)?.value === host,
      ssh.host,
    ),
  );
  await window.click("Install Pelko and start it at login");
  await window.click("Install and set up");

  await window.waitForText("Choose coding agents");
  await window.click("Continue without agents");
  await window.waitForText("Folder in which new chats begin");
  await window.click("Continue");
  // The question comes over SSH a while after "Continue". Until it is up, no button is named "No",
  // and a click takes the control whose name begins so instead: the switch "Notify me when an
  // agent needs you" further down the page.
  await window.waitForText("Also follow the chats that you start yourself on this computer?");
  await window.click("No");
  await window.click("Approve computer");
  await window.waitForText("Confirm your Pelko account");
  await window.click("Confirm account");
  await window.waitForText("Setup complete");
  await window.click("Done");
  await window.waitForText("Attic");

  await until("the other computer online", () => {
    const status = JSON.parse(ssh.run(launcher, "status", "--json"));
    return status.remote.state === "connected";
  });
  expect(relay.account().log.members.size).toBe(2);
});
