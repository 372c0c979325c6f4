import { expect, test } from "vitest";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { cardFor, caughtUp } from "../support/remote/computer";
import { ScriptedDevice } from "../support/remote/device";
import { Phone } from "../support/remote/phone";
import { TestRelay } from "../support/remote/relay";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

async function openSettings() {
  const relay = await TestRelay.start();
  const home = new ScratchHome({ ...relay.environment, PELKO_MACHINE_NAME: "Studio" });
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  await window.click("Settings");
  return { relay, home, window };
}

/** The words that the user is asked to compare. */
function shownWords(window: AppWindow, label = "Six words"): Promise<string> {
  return until(`the list "${label}"`, () =>
    window.run(
      (label) =>
        [...document.querySelectorAll(`ol[aria-label="${label}"] li`)]
          .map((word) => word.textContent)
          .join(" ") || null,
      label,
    ),
  );
}

test("a phone scans the screen, is approved by its words, answers a card and is removed", async () => {
  const { relay, home, window } = await openSettings();
  await window.click("Use Pelko on other devices");
  await window.click("Add a phone");

  const phone = new Phone(relay);
  await phone.scan(await window.desktop.scanQrCode());
  expect(await shownWords(window)).toBe(phone.words);
  expect(relay.account().log.members.has(phone.id)).toBe(false);
  await window.click("Approve");
  await phone.finishJoin();
  await phone.connect();
  await window.waitForText("Where should cards appear?");

  const hook = new HookSession(home).request("Bash", { command: "npm publish" });
  const card = await cardFor(phone, "npm publish");
  await window.waitForText("1 card waiting");
  await phone.answer({ cardId: card.id, action: "primary" }, { revision: card.revision });
  expect((await hook.result).output.hookSpecificOutput.decision.behavior).toBe("allow");
  await window.waitForText("The deck is clear");

  await window.click("Rename");
  await window.type("Pocket");
  await window.press("Return");
  await window.click("Remove Pocket");
  await window.waitForText("Remove Pocket?");
  await window.click("Remove");
  await window.waitForNoText(phone.words);
  expect(relay.account().log.members.has(phone.id)).toBe(false);
});

test("Phone only keeps the window on a desktop without a tray, where nothing could bring it back", async () => {
  const { relay, home, window } = await openSettings();
  home.write(".claude/settings.json", {});
  await window.invoke("connect", { agents: ["claude"] });
  await window.click("Use Pelko on other devices");
  await window.click("Add a phone");
  const phone = new Phone(relay);
  await phone.scan(await window.desktop.scanQrCode());
  await shownWords(window);
  await window.click("Approve");
  await phone.finishJoin();
  await phone.connect();
  await phone.send(phone.machineId, { type: "hello", name: "Pocket", featureLevel: 6 });
  await caughtUp(phone);

  await window.click("Phone only");
  await window.waitForText("The window stays open, since this desktop has no tray.");
  await window.click("Save settings");
  // The bar says "The deck is clear" on every screen: the save is done once the settings are left
  // for the deck, and refused if the choice shows why.
  const refusal = await until("the save to end", () =>
    window.run((question) => {
      if (!document.body.innerText.includes(question)) return "";
      const reasons = [...document.querySelectorAll('[role="alert"]')];
      return reasons.find((reason) => reason.parentElement?.innerText.includes(question))
        ?.textContent;
    }, "Where should cards appear?"),
  );
  expect(refusal).toBe("");
  expect((await window.invoke("get_state")).settings).toMatchObject({
    edgeTab: false,
    notifications: false,
  });
  // A hiding would have been done by the time the page settles.
  await new Promise((settle) => setTimeout(settle, 1000));
  expect(window.desktop.findWindow("Pelko")).toBeDefined();
});

test("this computer joins an account by its words, adds another by its code and leaves", async () => {
  const { relay, window } = await openSettings();
  const founder = new ScriptedDevice(relay, "machine");
  await founder.foundAccount();

  await window.click("Add this computer to your account");
  const code = new URL(await window.desktop.scanQrCode()).searchParams.get("c")!;
  const ownWords = await shownWords(window);
  expect(await founder.approve(code)).toBe(ownWords);
  expect(await shownWords(window, "The account’s words")).toBe(founder.accountWords);
  await window.click("They match");
  await window.waitForText(founder.words);

  const third = new ScriptedDevice(relay, "machine");
  const itsCode = await third.startJoin();
  await window.click("Add a computer");
  await window.click("Enter code");
  await window.type(itsCode.toLowerCase());
  await window.press("Return");
  expect(await shownWords(window)).toBe(third.words);
  await window.click("Approve computer");
  await third.finishJoin();
  await window.click("Done");
  await window.waitForText(third.words);

  await window.click("Leave…");
  await window.waitForText("and “Use Pelko on other devices” turns off. You can't undo this.");
  await window.click("Leave");
  await window.waitForText("This computer left the account.");
  expect([...relay.account().log.members.keys()]).toEqual([founder.id, third.id]);
});

const joinWithoutRelay =
  "Already use Pelko on another computer? To add this one to your account, set PELKO_RELAY_URL " +
  "to a relay's address first.";

test("without a relay Settings does not offer remote access, and says why, as the first run does", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  await window.click("Settings");
  await window.waitForText(
    "No relay is set, so no phone can connect. Set PELKO_RELAY_URL to a relay's address first.",
  );
  const remoteSwitch = () =>
    window.run(() => {
      const control = document.querySelector<HTMLButtonElement>(
        'button[role="switch"][aria-label="Use Pelko on other devices"]',
      )!;
      control.scrollIntoView({ block: "center" });
      control.click();
      return [control.disabled, control.getAttribute("aria-checked")];
    });
  expect(await remoteSwitch()).toEqual([true, "false"]);
  expect((await window.invoke("get_state")).settings.remoteEnabled).toBe(false);
  const text = await window.text();
  expect(text).not.toContain("Could not connect");
  // Nor is joining another computer's account, which would fail on the same want.
  expect(text).toContain(joinWithoutRelay);
  expect(text).not.toContain("Add this computer to your account");
});

test("without a relay the first run does not offer to add this computer to an account", async () => {
  const window = await AppWindow.open(new ScratchHome());
  await window.waitForText(joinWithoutRelay);
  expect(await window.text()).not.toContain("Add this computer to your account");
});
