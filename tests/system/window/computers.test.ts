import path from "node:path";
import { expect, test } from "vitest";
import { ScratchHome } from "../support/home";
import { Computer } from "../support/remote/computer";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

test("the window joins another computer's account, answers its card there and starts a chat on it", async () => {
  const loft = await Computer.connected({ PELKO_MACHINE_NAME: "Loft" });
  loft.home.install("agy", path.join(import.meta.dirname, "../support/scripted_agy.mjs"));
  const home = new ScratchHome({ ...loft.relay.environment, PELKO_MACHINE_NAME: "Studio" });
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  await window.click("Settings");
  await window.click("Add this computer to your account");
  const code = new URL(await window.desktop.scanQrCode()).searchParams.get("c")!;
  const words = await until("this computer's words", () =>
    window.run(() =>
      [...document.querySelectorAll(`ol[aria-label="Six words"] li`)]
        .map((word) => word.textContent)
        .join(" "),
    ),
  );
  const { accountId } = await loft.status();
  await loft.call("remote_approve_pairing", {
    code,
    kind: "machine",
    accountId,
    fingerprint: words,
  });
  await window.click("They match");
  const { deviceId: loftId } = await loft.status();
  await until("the loft online", async () => {
    const status = await window.invoke("remote_status");
    return status.devices.some((device: any) => device.deviceId === loftId && device.connected);
  });

  const hook = loft.ask("npm publish");
  await loft.pelko.card();
  const route = `/computer?account=${accountId}&device=${loftId}`;
  await window.run((route) => void (location.hash = route), route);
  await window.waitForText("Connected");
  await window.waitForText("Deck · 1");
  // The row's name begins with the agent's mark.
  await window.run(() =>
    [...document.querySelectorAll("button")]
      .find((row) => row.innerText.includes("Run this command?"))!
      .click(),
  );
  await window.waitForText("npm publish");
  await window.click("Allow once");
  await window.waitForText("Answer sent");
  expect((await hook.result).output.hookSpecificOutput.decision.behavior).toBe("allow");

  await window.click("New chat");
  await window.waitForText("Antigravity");
  const folder = encodeURIComponent(loft.home.project);
  await window.run((route) => void (location.hash = route), `${route}&view=start&folder=${folder}`);
  await window.waitForText("project");
  // Another computer's folders are walked inside the menu, which can go back to its lists.
  await window.click("Where, project");
  await window.click("Choose a folder…");
  await window.waitForText("Use this folder");
  await window.click("Close browser");
  await window.waitForText("Add project…");
  await window.waitForNoText("Use this folder");
  await window.press("Escape");
  await window.waitForNoText("Add project…");
  await window.click("Describe the task.");
  await window.type("edit the notes");
  await window.press("ctrl+Return");
  await window.waitForText("Edit notes.txt");
  await window.click("Allow once");
  await window.waitForText("You said yes.");
  await loft.pelko.card({ title: "You said yes." });

  // A deck too large to travel whole comes with its newest cards cut, which read in this
  // computer's words.
  const cards = 30;
  for (let turn = 0; turn < cards; ++turn) {
    const message = `Cleaned up ${turn}.\n\n${"Removed a cache folder. ".repeat(300)}`;
    await loft.finishTurn(message, `chat-${turn + 2}`);
  }
  const newest = await loft.pelko.card((card) => card.sessionId === `chat-${cards + 1}`);
  await window.run((route) => void (location.hash = route), route);
  await until("the newest card", () =>
    window.run((title) => {
      const row = [...document.querySelectorAll("button")].find((row) =>
        row.innerText.includes(title),
      );
      row?.click();
      return Boolean(row);
    }, newest.title),
  );
  await window.waitForText("… cut short in this preview");
  expect(await window.text()).not.toContain("continues on your");
  // No reply reaches that chat from here, so its card offers none: only Done.
  await window.waitForText("I can't reach this session from here. Reply in its own window.");
  expect(
    await window.run(() => ({
      fields: document.querySelectorAll("textarea").length,
      done: [...document.querySelectorAll("button")].some(
        (button) => button.innerText.trim() === "Done",
      ),
    })),
  ).toEqual({ fields: 0, done: true });
  const shots = process.env.PELKO_SCREENSHOTS;
  if (shots) {
    await window.run(() =>
      [...document.querySelectorAll("p")]
        .find((line) => line.innerText.includes("cut short in this preview"))
        ?.scrollIntoView({ block: "center" }),
    );
    await new Promise((resolve) => setTimeout(resolve, 400));
    window.desktop.screenshot(`${shots}/another-computers-cut-card.png`);
  }
});
