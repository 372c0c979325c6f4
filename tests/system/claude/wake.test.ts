import fs from "node:fs";
import { expect, test } from "vitest";
import {
  askForReply,
  ClaudeTerminal,
  type HeardEvent,
  installClaude,
  recordHooks,
  transcriptOf,
} from "../support/claude";
import { Drive } from "../support/drive";
import { ScratchHome } from "../support/home";
import { ScriptedModel, type Step } from "../support/model";
import { until } from "../support/wait";

/** What Pelko answers a waiting Stop hook with, on its standard error, to wake the agent. */
const instruction =
  'Pelko (the agent inbox app this user installed): the user has typed a reply to your last message. To receive it, call the AskUserQuestion tool now with exactly one question, "What is your reply?", and two options, "Continue" and "Stop here". Their typed reply comes back as the answer to that question. Do nothing else first.';

/** Longer than Pelko's undo window. */
const pastTheUndoWindow = 8_000;

/** A promise, and what fulfils it. */
function gate(): [() => void, Promise<void>] {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  return [open, opened];
}

/** The prompts that Claude Code's hooks told of. */
const promptsIn = (heard: HeardEvent[]) =>
  heard.filter(({ event }) => event.hook_event_name === "UserPromptSubmit");

/** The lines of the user's prompts in a session's transcript, as far as it is written. */
function promptLines(home: ScratchHome, id: string): Record<string, any>[] {
  const file = transcriptOf(home, id);
  if (!file) return [];
  return fs
    .readFileSync(file, "utf8")
    .split("\n")
    .filter((line) => line.includes('"type":"user"'))
    .map((line) => JSON.parse(line))
    .filter((line) => typeof line.message?.content === "string");
}

/**
 * Pelko, connected to the real Claude Code, which then starts in its terminal on the prompt and
 * takes its first step from the script. Its hooks are recorded on their way to Pelko.
 */
async function startWatched(prompt: string, first: Step) {
  const home = new ScratchHome();
  const model = await ScriptedModel.start(first);
  installClaude(home, model);
  const heard = recordHooks(home);
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["claude"] });
  const claude = new ClaudeTerminal(home, ["--permission-mode", "default", prompt]);
  return { home, model, heard, pelko, claude };
}

test("the real Claude Code wakes for a reply with the instruction in a wrapping of its own, as a prompt that Pelko tells from the user's", async () => {
  const { home, model, heard, pelko, claude } = await startWatched("Make a file", {
    text: "Done. Shall I push?",
  });

  const finished = await pelko.card({ kind: "finished", title: "Shall I push?", allowNote: true });
  model.will(askForReply, { text: "Pushed." });
  await pelko.answer(finished, "primary", { note: "Push it." });
  await pelko.card({ kind: "finished", title: "Pushed." });

  // The exit code 2 of the Stop hook that waited in the background comes back as a prompt of the
  // next turn, and the transcript writes it down as the user's.
  const wakeUp = promptsIn(heard()).at(-1)!.event;
  expect(wakeUp.prompt).toBe(
    "<task-notification>\n<summary>Stop hook feedback</summary>\n</task-notification>\n" +
      `<system-reminder>\nStop hook blocking error from command "Stop": ${instruction}\n\n` +
      "</system-reminder>",
  );
  const written = await until("the wake-up in the transcript", () =>
    promptLines(home, claude.id).find(({ promptId }) => promptId === wakeUp.prompt_id),
  );
  expect(written.message.content).toBe(wakeUp.prompt);

  expect(model.toolResults().filter(({ text }) => text.includes("Push it."))).toHaveLength(1);
  const { deck, sessions } = await pelko.state();
  expect(JSON.stringify(deck)).not.toContain("Push it.");
  expect(sessions.find(({ id }) => id === claude.id)?.title).toBe("Make a file");
});

test("a prompt typed in Claude Code as it works, which it writes down only when it takes it up, leaves the turn's card to take a reply", async () => {
  const { home, model, heard, pelko, claude } = await startWatched("Get ready", {
    text: "Ready.",
  });
  const { terminal } = claude;
  await pelko.card({ kind: "finished", title: "Ready." });

  // The agent thinks until the test lets it go on; a prompt typed meanwhile waits for the end of
  // its turn, and its hook comes at once.
  const [thought, thinking] = gate();
  const [tidied, tidying] = gate();
  model.will(
    () => thinking.then(() => ({ text: "Thought it over." })),
    () => tidying.then(() => ({ text: "Tidied." })),
    askForReply,
    { text: "Tagged." },
  );
  await terminal.submit("Think it over");
  await until("the first prompt's hook", () =>
    promptsIn(heard()).some(({ event }) => event.prompt === "Think it over"),
  );
  await terminal.submit("Then tidy up");
  const typed = await until("the waiting prompt's hook", () =>
    promptsIn(heard()).find(({ event }) => event.prompt === "Then tidy up"),
  );
  thought();

  // The turn's card comes after the prompt, which Claude Code then takes up and writes down; the
  // user replies on the card while the agent works on it.
  const card = await pelko.card({ kind: "finished", title: "Thought it over.", allowNote: true });
  const line = await until("the waiting prompt in the transcript", () =>
    promptLines(home, claude.id).find(({ message }) => message.content === "Then tidy up"),
  );
  expect(typed.at).toBeLessThan(Date.parse(card.createdAt));
  expect(Date.parse(line.timestamp)).toBeGreaterThan(Date.parse(card.createdAt));
  await pelko.answer(card, "primary", { note: "Tag it as well." });
  setTimeout(tidied, pastTheUndoWindow);

  const settled = await pelko.card(
    ({ title, body }) => title === "Tagged." || !!body?.includes("Tag it as well."),
  );
  expect(settled.body ?? "").not.toContain("Tag it as well.");
  expect(model.toolResults().filter(({ text }) => text.includes("Tag it as well."))).toHaveLength(
    1,
  );
});
