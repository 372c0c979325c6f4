import { expect, test } from "vitest";
import { ClaudeTerminal, type HeardEvent, homeWithClaude, recordHooks } from "../support/claude";
import { Drive } from "../support/drive";
import type { ScratchHome } from "../support/home";
import type { ScriptEntry } from "../support/model";
import { until } from "../support/wait";

/** The names of the events that Pelko's hook has answered so far. */
const answeredIn = (heard: HeardEvent[]) =>
  heard.filter(({ answered }) => answered).map(({ event }) => event.hook_event_name);

/** A home whose Claude Code plays the script, and a Pelko that has connected its hooks. */
async function connectedHome(...script: ScriptEntry[]) {
  const { home } = await homeWithClaude(...script);
  const heard = recordHooks(home);
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["claude"] });
  return { home, pelko, answered: () => answeredIn(heard()) };
}

/** Resumes the chat in a second terminal, as `claude --resume` does, and leaves it there. */
async function resumeAndLeave(home: ScratchHome, chat: string, answered: () => string[]) {
  const starts = answered().filter((name) => name === "SessionStart").length;
  const second = new ClaudeTerminal(home, ["--permission-mode", "default"], chat);
  await until(
    "the second terminal's start",
    () => answered().filter((name) => name === "SessionStart").length === starts + 1,
  );
  // Keys typed before it reads them are lost.
  await second.terminal.shows(/mode on|for shortcuts/);
  await second.terminal.submit("/exit");
  await second.terminal.ended;
  await until("the second terminal's end", () => answered().includes("SessionEnd"));
}

test("the real Claude Code resumed in a second terminal and left there leaves the first one's card and its waiting hook alone", async () => {
  const { home, pelko, answered } = await connectedHome(
    { tool: "Bash", input: { command: "touch made" } },
    { text: "Made it." },
  );
  const first = new ClaudeTerminal(home, ["--permission-mode", "default", "Make a file"]);
  const asked = await pelko.card({ kind: "permission" });
  await first.terminal.shows(/1\. Yes/);

  await resumeAndLeave(home, first.id, answered);

  expect((await pelko.state()).deck.map((card) => card.id)).toContain(asked.id);
  await pelko.answer(asked, "primary");
  await pelko.card({ kind: "finished", title: "Made it." });
  expect(home.exists("project/made")).toBe(true);
});

test("the real Claude Code at work in a terminal before Pelko started keeps its chat and its card when a second terminal resumed on it is left", async () => {
  const {
    home,
    pelko: earlier,
    answered,
  } = await connectedHome(
    { tool: "Bash", input: { command: "touch made" } },
    { tool: "Bash", input: { command: "touch more" } },
    { text: "Made both." },
  );
  await earlier.stop();

  // With no Pelko to answer its hooks, Claude Code asks in its own dialog.
  const first = new ClaudeTerminal(home, ["--permission-mode", "default", "Make two files"]);
  await first.terminal.shows(/1\. Yes/);
  const pelko = await Drive.start(home);
  await first.terminal.type("1");
  const asked = await pelko.card(
    (card) => card.kind === "permission" && JSON.stringify(card).includes("touch more"),
  );

  await resumeAndLeave(home, first.id, answered);

  expect((await pelko.state()).deck.map((card) => card.id)).toContain(asked.id);
  await pelko.answer(asked, "primary");
  await pelko.card({ kind: "finished", title: "Made both." });
  expect(home.exists("project/more")).toBe(true);
});
