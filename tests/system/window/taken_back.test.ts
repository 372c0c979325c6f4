import { expect, test } from "vitest";
import type { AppState, Card } from "../../../app/web/src/backend/records";
import { askForReply, ClaudeTerminal } from "../support/claude";
import { HookSession } from "../support/hook";
import { cardFor, windowAndPhone, windowAndPhoneWithClaude } from "../support/remote/computer";
import { until } from "../support/wait";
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

test("a reply on a notice given from the phone is taken back by Z in the window, though the notice's reply field stood open", async () => {
  const { model, home, window, phone } = await windowAndPhoneWithClaude(
    { tool: "Bash", input: { command: "touch made" } },
    { text: "Made." },
  );
  const { terminal } = new ClaudeTerminal(home, ["--permission-mode", "default", "Make a file"]);
  await window.waitForText("touch made");
  await terminal.shows(/1\. Yes/);
  // A note on the call comes back, as the call is allowed in Claude Code's own dialog.
  await window.press("n");
  await window.type("Not that file.");
  await expect.poll(() => noteField(window)).toBe("Not that file.");
  await window.press("Return");
  await terminal.type("1");
  await window.waitForText("It can take a reply again.");
  const offersReply = (card: Card) => card.pelkoNote === "It can take a reply again.";
  const { deck } = await phone.deckWhere(({ deck }) => (deck as Card[]).some(offersReply));
  const notice = (deck as Card[]).find(offersReply)!;

  const reply = { cardId: notice.id, action: "primary", note: "Use the other file." };
  expect(await phone.answer(reply, { revision: notice.revision })).toMatchObject({ applied: true });
  await until("the reply held for its undo", async () => {
    const { canUndo, deck }: AppState = await window.invoke("get_state");
    return canUndo && !deck.some(({ id }) => id === notice.id);
  });
  await window.press("z");
  await window.waitForText("What you wrote: “Not that file.”");
  await expect.poll(() => noteField(window)).toBe("Use the other file.");
  await phone.deckWhere(({ deck }) =>
    deck.some(({ id, draft }) => id === notice.id && draft === "Use the other file."),
  );

  // Sent again, the reply wakes the agent, which takes it once.
  model.will(askForReply, { text: "Went on." });
  await window.press("Return");
  await until("the turn that the reply began", async () => {
    const { deck }: AppState = await window.invoke("get_state");
    return deck.some(({ title }) => title === "Went on.");
  });
  const answers = model.toolResults().map(({ text }) => text);
  expect(answers.filter((text) => text.includes("Use the other file."))).toHaveLength(1);
});
