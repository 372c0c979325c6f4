import { expect, test } from "vitest";
import type { AppState } from "../../../app/web/src/backend/records";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { agentProgram } from "../support/programs";
import { cardFor, windowAndPhone } from "../support/remote/computer";
import { until } from "../support/wait";
import { AppWindow, connectTheOneAgent, typeInto } from "../support/window";

const offer = "Undo the last one with Z.";

/** Presses the pointer on the empty deck's text, as a user does to take up the deck's keys. */
function pressOnDeck(window: AppWindow) {
  const box = () =>
    window.run(() => {
      const title = [...document.querySelectorAll("h1")].find(
        ({ innerText }) => innerText === "All clear.",
      );
      const place = title?.getBoundingClientRect();
      return place && { x: place.left + place.width / 2, y: place.top + place.height / 2 };
    });
  return until("a press on the empty deck", async () => {
    const point = await box();
    const frame = window.desktop.frameOf(window.desktop.findWindow("Pelko")!);
    if (point) window.desktop.click(Math.round(frame.x + point.x), Math.round(frame.y + point.y));
    return point !== undefined;
  });
}

test("the empty deck offers Z only once the keys that paused over a card the phone took work again, and Z then takes the phone's answer back", async () => {
  const { home, window, phone } = await windowAndPhone();
  const hook = new HookSession(home).request("Bash", { command: "make deploy" });
  await window.waitForText("make deploy");
  const card = await cardFor(phone, "make deploy");
  await window.press("n");
  await typeInto(window, "Note for the agent", "Not on a Friday");

  const denial = { cardId: card.id, action: "deny" };
  expect(await phone.answer(denial, { revision: card.revision })).toMatchObject({ applied: true });
  await window.waitForText("All clear.");
  await window.waitForText("1 answered today.");
  expect((await window.invoke<AppState>("get_state")).canUndo).toBe(true);
  const shots = process.env.PELKO_SCREENSHOTS;
  if (shots) window.desktop.screenshot(`${shots}/undo-offer-paused.png`);
  expect(await window.text()).not.toContain(offer);
  // Z is one of the keys held back for the card the user was writing on: had it taken the answer
  // back, the card would stand where the press below looks for the empty deck.
  await window.press("z");

  await pressOnDeck(window);
  await window.waitForText(offer);
  if (shots) window.desktop.screenshot(`${shots}/undo-offer-resumed.png`);
  await window.press("z");
  await window.waitForText("make deploy");
  await window.press("Left");
  const { output } = await hook.result;
  expect(output.hookSpecificOutput.decision).toMatchObject({ behavior: "deny" });
});

// Set-up steps count toward nothing, yet Z takes back the last one as their own hint says; the
// offer holds as long as undo does.
test("after the first run's Not now, the empty deck's Z brings the step back until its undo ends", async () => {
  const home = new ScratchHome();
  home.install("claude", agentProgram("claude"));
  const window = await AppWindow.open(home);
  await connectTheOneAgent(window);
  await window.click("Not now");
  await window.waitForText("Keep Pelko close");
  await window.click("Not now");
  await window.waitForText(`0 answered today. ${offer}`);
  const shots = process.env.PELKO_SCREENSHOTS;
  if (shots) window.desktop.screenshot(`${shots}/undo-offer-first-run.png`);
  await window.press("z");
  await window.waitForText("Keep Pelko close");

  await window.click("Not now");
  await window.waitForText(`0 answered today. ${offer}`);
  await until("the set-up done", async () => {
    const { canUndo, settings }: AppState = await window.invoke("get_state");
    return !canUndo && settings.setupDone;
  });
  await window.waitForNoText(offer);
});
