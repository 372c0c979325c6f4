import { expect, test } from "vitest";
import type { AppState, Card } from "../../../app/web/src/backend/records";
import { cardFor, pairedComputer } from "../support/remote/computer";
import { until } from "../support/wait";

const refusal =
  "This chat has words of yours that were not sent. Send them, or mark its card done, before " +
  "archiving it.";
const inChat = (cards: Card[]) => cards.filter(({ sessionId }) => sessionId === "chat-1");
const givesBack = (card: Card) => card.body?.includes("What you wrote: “") ?? false;

test("a finished chat whose notices hold the user's words stays, with one notice or two, saying why", async () => {
  const { computer, phone } = await pairedComputer();
  const settled = () =>
    until("the undo window to end", async () => !(await computer.pelko.state()).canUndo);
  const archive = (seen: Card) => ({
    method: "set_archived",
    sessionId: "chat-1",
    archived: true,
    expectedCard: { id: seen.id, createdAt: seen.createdAt },
  });

  for (const [count, note] of [
    [1, "Keep the logs"],
    [2, "Not the cache"],
  ] as const) {
    // The user denies with a note from the phone, and the agent's hook goes in the undo window.
    const hook = computer.ask(`clean step ${count}`);
    const card = await cardFor(phone, `clean step ${count}`);
    const denial = { cardId: card.id, action: "deny", note };
    expect(await phone.answer(denial, { revision: card.revision })).toMatchObject({
      applied: true,
    });
    await hook.kill();
    await phone.deckWhere(({ deck }) => inChat(deck as Card[]).filter(givesBack).length === count);

    // The turn ends, and its card is dealt with: the chat is finished, with its notices alone.
    await computer.finishTurn(`Cleaned ${count}.`);
    const finished = await computer.pelko.card(
      (card) => card.sessionId === "chat-1" && card.kind === "finished" && !givesBack(card),
    );
    await computer.pelko.answer(finished, "done");
    await settled();
    const { deck, sessions }: AppState = await computer.pelko.state();
    expect(inChat(deck).every(givesBack)).toBe(true);
    expect(sessions.find(({ id }) => id === "chat-1")?.state).not.toBe("working");

    const [seen] = inChat(deck);
    expect(await phone.request(archive(seen!))).toMatchObject({ ok: false, error: refusal });
    expect(await computer.refusal("set_archived", archive(seen!))).toBe(refusal);
    const kept = inChat((await computer.pelko.state()).deck);
    expect(kept.filter(givesBack).map(({ body }) => body?.includes(note))).toContain(true);
    expect(kept.filter(givesBack)).toHaveLength(count);
  }

  // Once the user has dealt with the notices, the chat archives, and comes back.
  for (const notice of inChat((await computer.pelko.state()).deck)) {
    await computer.pelko.answer(notice, "done");
  }
  await settled();
  const reply = await phone.request({
    method: "set_archived",
    sessionId: "chat-1",
    archived: true,
  });
  expect(reply).toMatchObject({ ok: true });
  await computer.call("set_archived", { sessionId: "chat-1", archived: false });
});
