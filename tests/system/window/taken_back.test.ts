import { expect, test } from "vitest";
import { HookSession } from "../support/hook";
import { cardFor, windowAndPhone } from "../support/remote/computer";
import type { AppWindow } from "../support/window";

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
      await window.press("z");
    } else {
      await window.press("n");
      await window.type(note);
      await expect.poll(() => noteField(window)).toBe(note);
      await window.press("Return");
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
    await window.press("Return");
    await window.waitForNoText("make deploy");
    const { output } = await hook.result;
    expect(output.hookSpecificOutput.decision).toMatchObject({ behavior: "deny" });
    expect(output.hookSpecificOutput.decision.message).toContain(note);
  },
);
