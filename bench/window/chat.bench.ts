import { appendFileSync } from "node:fs";
import { expect, test } from "vitest";
import { ScratchHome } from "../../tests/system/support/home";
import { HookSession } from "../../tests/system/support/hook";
import { until } from "../../tests/system/support/wait";
import { AppWindow, skipFirstRun } from "../../tests/system/support/window";
import { median, reportRatio } from "../support/measure";

const rounds = 25;
const hooksAtOnce = 10;

/** Runs in the page: what one character costs, from the key to the finished layout. */
async function typeIntoComposer(): Promise<number> {
  const words = "some words ";
  document.querySelector("textarea")!.focus();
  const start = performance.now();
  for (const character of words) {
    document.execCommand("insertText", false, character);
    await Promise.resolve();
    document.body.getBoundingClientRect();
  }
  return (performance.now() - start) / words.length;
}

/** Runs in the page: notes the time from a page of the thread arriving to its item being laid out. */
function timeArrivals(): void {
  const costs: number[] = ((globalThis as any).arrivalCosts = []);
  const { parse } = JSON;
  let arrivedAt = 0;
  JSON.parse = (text) => {
    if (text.includes('"sync"')) arrivedAt = performance.now();
    return parse(text);
  };
  new MutationObserver(() => {
    document.body.getBoundingClientRect();
    costs.push(performance.now() - arrivedAt);
  }).observe(document.querySelector("[data-role]")!.parentElement!.parentElement!, {
    childList: true,
    subtree: true,
  });
}

function transcriptLine(index: number): string {
  const text = `Step ${index}: the **total** now waits for \`useQuote\`.`;
  const said =
    index % 2 === 0
      ? { role: "user", content: text }
      : { role: "assistant", content: [{ type: "text", text }] };
  return `${JSON.stringify({ type: said.role, uuid: `line-${index}`, parentUuid: index > 0 ? `line-${index - 1}` : null, timestamp: new Date().toISOString(), message: said })}\n`;
}

async function costsInChat(otherChats: number, items: number) {
  const home = new ScratchHome();
  skipFirstRun(home);
  const lines = Array.from({ length: items }, (_, index) => transcriptLine(index));
  const transcript = home.write(".claude/projects/project/open.jsonl", lines.join(""));
  const window = await AppWindow.open(home);
  for (let first = 0; first < otherChats; first += hooksAtOnce) {
    await Promise.all(
      Array.from({ length: hooksAtOnce }, (_, at) =>
        new HookSession(home, `chat-${first + at}`).send("UserPromptSubmit"),
      ),
    );
  }
  const useTool = () =>
    new HookSession(home, "open").send("PreToolUse", {
      transcript_path: transcript,
      tool_name: "Read",
      tool_input: {},
    });
  await useTool();

  await window.run(() => void (location.hash = "/thread/open"));
  const shownItems = () => window.run(() => document.querySelectorAll("[data-role]").length);
  await until("the whole thread", async () => {
    await window.run(() =>
      [...document.querySelectorAll("button")]
        .find(({ innerText }) => innerText === "Load earlier messages")
        ?.click(),
    );
    return (await shownItems()) === items;
  });
  expect((await window.invoke("get_state")).sessions).toHaveLength(otherChats + 1);
  const typing = [];
  for (let round = 0; round < rounds; round++) typing.push(await window.run(typeIntoComposer));

  await window.run(timeArrivals);
  for (let index = items; index < items + rounds; index++) {
    appendFileSync(transcript, transcriptLine(index));
    await useTool();
    await until("the new item", async () => (await shownItems()) === index + 1);
  }
  return {
    typing: median(typing),
    arrival: median(await window.run((): number[] => (globalThis as any).arrivalCosts)),
  };
}

test("a long chat among many", async () => {
  const empty = await costsInChat(0, 1);
  const full = await costsInChat(500, 800);
  const setting = "with 500 chats and 800 items against one chat of one item";
  reportRatio(`Typing in the composer, ${setting}`, full.typing, empty.typing, 2);
  reportRatio(`An item arriving, ${setting}`, full.arrival, empty.arrival, 2);
});
