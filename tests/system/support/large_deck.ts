import type { ScratchHome } from "./home";

/**
 * Writes a state file whose deck holds `count` finished cards, one for each of as many chats, as
 * a deck left to grow for months does. Gives the cards' ids, in deck order.
 */
export function writeLargeDeck(home: ScratchHome, count: number): string[] {
  const ids = Array.from({ length: count }, (_, index) => `card-${index}`);
  const deck = ids.map((id, index) => ({
    id,
    kind: "finished",
    sessionId: `chat-${index}`,
    agent: "claude",
    createdAt: "2026-12-31T10:00:00Z",
    title: `Finished step ${index}`,
    body: "All the tests pass, and the branch is pushed. ".repeat(4),
    primary: { label: "Done" },
    allowNote: true,
  }));
  home.write(".pelko/state.json", { answeredToday: 0, day: null, deck, skipped: [] });
  return ids;
}
