import { expect, test } from "vitest";
import { askForReply, ClaudeTerminal, connectClaude } from "../support/claude";
import type { Step } from "../support/model";

/** Longer than Pelko's undo window. */
const pastTheUndoWindow = 8_000;

const thinksLong = (step: Step) => () =>
  new Promise<Step>((resolve) => setTimeout(() => resolve(step), pastTheUndoWindow));

test("a second reply to a turn's end reaches the real Claude Code, which took the first and goes on with it", async () => {
  const { home, model, pelko } = await connectClaude(
    { tool: "Bash", input: { command: "touch made" } },
    { text: "Made. Shall I push?" },
  );
  const { terminal } = new ClaudeTerminal(home, ["--permission-mode", "default", "Make a file"]);

  // A note on the call comes back, as the call is allowed in Claude Code's own dialog; once the
  // turn has ended, that notice takes a reply beside the turn's own card.
  const asked = await pelko.card({ kind: "permission" });
  await terminal.shows(/1\. Yes/);
  await pelko.answer(asked, "deny", { note: "Not that file." });
  await terminal.type("1");
  const finished = await pelko.card({ kind: "finished", title: "Shall I push?" });
  const notice = await pelko.card({ pelkoNote: "It can take a reply again." });

  // The second reply sends the first at once. The agent asks for that one and takes it, then
  // thinks for longer than the second one's undo window, in the turn that the first began.
  model.will(askForReply, thinksLong({ text: "Pushed." }), askForReply, { text: "Tagged." });
  await pelko.answer(finished, "primary", { note: "Push it." });
  await pelko.answer(notice, "primary", { note: "Tag it as well." });
  await pelko.card({ kind: "finished", title: "Tagged." });

  const answers = model.toolResults().map(({ text }) => text);
  expect(answers.filter((text) => text.includes("Push it."))).toHaveLength(1);
  expect(answers.filter((text) => text.includes("Tag it as well."))).toHaveLength(1);
  expect(JSON.stringify((await pelko.state()).deck)).not.toContain("Tag it as well.");
});
