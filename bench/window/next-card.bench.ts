import { expect, test } from "vitest";
import { ScratchHome } from "../../tests/system/support/home";
import { HookSession } from "../../tests/system/support/hook";
import { AppWindow, skipFirstRun } from "../../tests/system/support/window";
import { median, reportRatio } from "../support/measure";

const rounds = 15;

/** Runs in the page: the time from Enter until a frame with another top card has been painted. */
async function answerTopCard(): Promise<number> {
  const topCard = () => document.querySelector<HTMLElement>("[data-top-card]")?.dataset.topCard;
  const frame = () => new Promise(requestAnimationFrame);
  // The deck ignores keys for a moment after a card arrives.
  await new Promise((settled) => setTimeout(settled, 1200));

  const before = topCard();
  const start = performance.now();
  document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  do await frame();
  while ([before, undefined].includes(topCard()));
  await new Promise((painted) => setTimeout(painted));
  return performance.now() - start;
}

async function timeToNextCard(cards: number, chats: number): Promise<number> {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const finishTurn = (chat: string) =>
    new HookSession(home, chat).send("Stop", { last_assistant_message: `Done with ${chat}.` });

  for (let chat = 0; chat < chats; chat++) {
    const id = `chat-${chat}`;
    await (chat < cards ? finishTurn(id) : new HookSession(home, id).send("UserPromptSubmit"));
  }
  const { deck, sessions } = await window.invoke("get_state");
  expect([deck.length, sessions.length]).toEqual([cards, chats]);

  const samples = [];
  for (let round = 0; round < rounds; round++) {
    samples.push(await window.run(answerTopCard));
    await finishTurn(`later-${round}`);
  }
  return median(samples);
}

test("the next card", async () => {
  const few = await timeToNextCard(3, 3);
  const many = await timeToNextCard(200, 500);
  reportRatio("From Enter to the next card, 200 cards and 500 chats against 3 cards", many, few, 2);
});
