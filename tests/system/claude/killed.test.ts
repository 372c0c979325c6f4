import { expect, test } from "vitest";
import { ClaudeTerminal, connectClaude } from "../support/claude";
import { processesIn, signalIfRunning } from "../support/leftovers";
import type { Card } from "../../../app/web/src/backend/records";

/** Long enough for the scan of running sessions to have found the killed process gone. */
const watched = 6_000;

test("a note that the real Claude Code was killed before taking comes back on a notice that takes a reply from its first sight", async () => {
  const { home, pelko } = await connectClaude({ tool: "Bash", input: { command: "touch made" } });
  const claude = new ClaudeTerminal(home, ["--permission-mode", "default", "Make a file"]);
  const asked = await pelko.card({ kind: "permission" });
  await pelko.answer(asked, "deny", { note: "Not on main." });

  // Killed inside the undo window, as a user does who closes it the hard way.
  await new Promise((resolve) => setTimeout(resolve, 2_000));
  for (const [pid, command] of processesIn(home.root)) {
    if (command.startsWith(claude.commandLine)) signalIfRunning(pid);
  }
  await claude.terminal.ended;

  const gives = (card: Card) => Boolean(card.body?.includes("What you wrote: “Not on main.”"));
  const first = await pelko.card(gives);
  const seen: Card[] = [first];
  for (const until = Date.now() + watched; Date.now() < until;) {
    const notice = (await pelko.state()).deck.find(gives);
    if (notice) seen.push(notice);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }

  expect(first.body).toMatch(/^The session ended before your answer reached it\./);
  const buttons = seen.map(({ primary, allowNote }) => `${primary.label} ${allowNote}`);
  expect(new Set(buttons)).toEqual(new Set(["Reply true"]));
  expect(seen.every((notice) => !notice.pelkoNote)).toBe(true);
});
