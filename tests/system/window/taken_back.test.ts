import { expect, test } from "vitest";
import type { AppState, RemoteStatus } from "../../../app/web/src/backend/records";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { cardFor } from "../support/remote/computer";
import { Phone } from "../support/remote/phone";
import { TestRelay } from "../support/remote/relay";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

/** The window, with remote access on and a phone paired through its commands. */
async function windowAndPhone() {
  const relay = await TestRelay.start();
  const home = new ScratchHome({ ...relay.environment, PELKO_MACHINE_NAME: "Studio" });
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const status = (): Promise<RemoteStatus> => window.invoke("remote_status");
  const { settings }: AppState = await window.invoke("get_state");
  const remoteOn = { settings: { ...settings, remoteEnabled: true }, base: settings };
  await window.invoke("set_settings", remoteOn);
  await until("remote access", async () => (await status()).state === "connected");

  const phone = new Phone(relay);
  const { qr, rawCode } = await window.invoke("remote_start_pairing");
  await phone.scan(qr);
  await window.invoke("remote_approve_pairing", { code: rawCode, fingerprint: phone.words });
  await phone.finishJoin();
  await phone.connect();
  await until("the phone", async () =>
    (await status()).devices.some(({ deviceId, connected }) => deviceId === phone.id && connected),
  );
  await phone.deckWhere();
  return { home, window, phone };
}

const noteField = (window: AppWindow) =>
  window.run(
    () =>
      document.querySelector<HTMLTextAreaElement>('[aria-label="Note for the agent"]')?.value ??
      null,
  );

test.each([
  ["the phone denies with a note, and Z in the window takes it back", "phone"],
  ["the window denies with a note, and the phone takes it back", "window"],
] as const)(
  "%s: the card comes back with the note on both, and it reaches the agent once sent",
  async (_, answeredOn) => {
    const { home, window, phone } = await windowAndPhone();
    const note = "Not on a Friday";
    const hook = new HookSession(home).request("Bash", { command: "make deploy" });
    await window.waitForText("make deploy");
    const card = await cardFor(phone, "make deploy");

    if (answeredOn === "phone") {
      const denial = { cardId: card.id, action: "deny", note };
      expect(await phone.answer(denial, { revision: card.revision })).toMatchObject({
        applied: true,
      });
      await window.waitForText("Undo the last one with Z.");
      window.press("z");
    } else {
      window.press("n");
      window.type(note);
      await expect.poll(() => noteField(window)).toBe(note);
      window.press("Return");
      await window.waitForNoText("make deploy");
      expect(await phone.undo(card.id)).toMatchObject({ applied: true });
    }

    await window.waitForText("make deploy");
    await expect.poll(() => noteField(window)).toBe(note);
    const back = await phone.deckWhere(({ deck }) =>
      deck.some(({ id, draft }) => id === card.id && draft === note),
    );
    expect(back.deck).toHaveLength(1);
    const shots = process.env.PELKO_SCREENSHOTS;
    if (shots) window.desktop.screenshot(`${shots}/taken-back-${answeredOn}.png`);

    // The words are the user's to send again: Return denies with them, and the agent hears them.
    window.press("Return");
    await window.waitForNoText("make deploy");
    const { output } = await hook.result;
    expect(output.hookSpecificOutput.decision).toMatchObject({ behavior: "deny" });
    expect(output.hookSpecificOutput.decision.message).toContain(note);
  },
);
