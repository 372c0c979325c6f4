// The desktop shortens the links of an agent's message for its finished card; the page then reads
// the card's text. Whatever the message, the card draws no link that the message does not draw.
import { expect, test } from "vitest";
import type { Card } from "../../app/web/src/backend/records";
import { parseBlocks } from "../../app/web/src/message/blocks";
import { type Inline, parseInline, plainText } from "../../app/web/src/message/inline";
import { Drive } from "./support/drive";
import { ScratchHome } from "./support/home";
import { HookSession } from "./support/hook";
import { until } from "./support/wait";

/** Each link that the page draws in a text, with its label's words: an address is its own label. */
function drawnLinks(markdown: string): string[] {
  const links: string[] = [];
  const visit = (nodes: Inline[]) => {
    for (const node of nodes) {
      if (node.kind === "link") links.push(`${plainText(node.children).trim()} → ${node.href}`);
      else if (node.kind === "url") links.push(`${node.text} → ${node.text}`);
      else if ("children" in node) visit(node.children);
    }
  };
  for (const block of parseBlocks(markdown)) {
    if (block.kind === "code") continue;
    const texts = block.kind === "table" ? block.rows.flat() : "items" in block ? block.items : [];
    for (const text of "text" in block ? [block.text] : texts) visit(parseInline(text));
  }
  return links;
}

const pieces = [
  ...["[", "]", "(", ")", "](", ")(", "<", ">", "!", "`", "*", "**", "_", ":", ",", ".", "-"],
  ...[" ", " ", " ", "  ", "\n", "\n| ", " | ", "- ", "```\n", '"', "'", "0123abc", "see"],
  ...["http://", "https://", "a.b", "evil.example/x", "docs.example/a_(b)", "LABEL", "www."],
  ...["localhost:3000", "github.com/o/r/pull/12", "[x](https://a.example/y)", "[y](notes.md)"],
  ...["https://c.example", "HTTPS://d.example/", "notes.md", "Done. ", "Why? "],
];

/** A small generator that a seed repeats (mulberry32). */
function randomFrom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let mixed = Math.imul(state ^ (state >>> 15), state | 1);
    mixed ^= mixed + Math.imul(mixed ^ (mixed >>> 7), mixed | 61);
    return ((mixed ^ (mixed >>> 14)) >>> 0) / 2 ** 32;
  };
}

function linkLikeMessage(random: () => number): string {
  const count = 4 + Math.floor(random() * 24);
  let message = "";
  for (let at = 0; at < count; at++) message += pieces[Math.floor(random() * pieces.length)];
  return message;
}

test("a finished card draws no link that the agent's message does not draw", async () => {
  const seed = Number(process.env.PELKO_TEST_SEED ?? Math.floor(Math.random() * 2 ** 32));
  const random = randomFrom(seed);
  const messages = [
    "Read http://a.b[)- LABEL](https://evil.example/x) now.",
    ...Array.from({ length: 150 }, () => linkLikeMessage(random)),
  ];
  const home = new ScratchHome();
  const drive = await Drive.start(home);
  for (const [at, message] of messages.entries()) {
    await new HookSession(home, `chat-${at}`).send("Stop", { last_assistant_message: message });
  }
  const deck = await until("a card for each message", async () => {
    const cards = (await drive.state()).deck.filter((card: Card) => card.kind === "finished");
    return cards.length === messages.length && cards;
  });

  const foreign = deck.flatMap((card: Card) => {
    const message = messages[Number(card.sessionId!.slice("chat-".length))]!;
    const own = new Set(drawnLinks(message));
    const drawn = drawnLinks(card.body ?? "").filter((link) => !own.has(link));
    return drawn.length ? [{ message, body: card.body, drawn }] : [];
  });
  expect(foreign, `seed ${seed} (PELKO_TEST_SEED)`).toEqual([]);
  await drive.stop();
});
