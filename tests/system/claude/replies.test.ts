import { expect, test } from "vitest";
import { askForReply, ClaudeTerminal, connectClaude } from "../support/claude";
import { until } from "../support/wait";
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
  // It takes a reply once its Stop hook waits for one.
  const finished = await pelko.card({ kind: "finished", title: "Shall I push?", allowNote: true });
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

test("a reply given on a notice while a stop waits for the real Claude Code's next call goes with that stop", async () => {
  const { home, model, pelko } = await connectClaude({ text: "Made. Shall I push?" });
  new ClaudeTerminal(home, ["--permission-mode", "default", "Make a file"]);
  // The turn's end is heard before its Stop hook waits for a reply, which the card offers only
  // from then on.
  const finished = await pelko.card({ kind: "finished", title: "Shall I push?", allowNote: true });
  const sessionId = finished.sessionId!;

  // The reply wakes the agent, which thinks until the test lets it go on to its next call.
  let goOn = () => {};
  const held = new Promise<void>((resolve) => (goOn = resolve));
  const woken = model.requests.length + 1;
  model.will(
    async () => {
      await held;
      return { tool: "Bash", input: { command: "touch tagged" } };
    },
    { text: "Tagged." },
  );
  await pelko.answer(finished, "primary", { note: "Push it." });
  await until("the woken agent to ask its model", () => model.requests.length >= woken);

  // Stopped before it asked for the reply, which comes back on a notice that takes another.
  await pelko.call("stop_session", { sessionId });
  const notice = await pelko.card((card) =>
    Boolean(card.body?.startsWith("Stopped before your note was sent.")),
  );
  expect(notice.primary.label).toBe("Reply");
  await pelko.answer(notice, "primary", { note: "Tag it as well." });
  // Its next call comes while the undo window holds that reply.
  goOn();
  await pelko.card({ kind: "finished", title: "Tagged." });

  const [refused] = model.toolResults();
  expect(refused?.text).toContain(
    "The user stopped this action from Pelko and said: Tag it as well.",
  );
  expect(model.toolResults().filter(({ text }) => text.includes("Tag it as well."))).toHaveLength(
    1,
  );
  expect(JSON.stringify((await pelko.state()).deck)).not.toContain("Tag it as well.");
});
