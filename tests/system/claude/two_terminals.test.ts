import fs from "node:fs";
import path from "node:path";
import { expect, test } from "vitest";
import { ClaudeTerminal, homeWithClaude } from "../support/claude";
import { Drive } from "../support/drive";
import type { ScratchHome } from "../support/home";
import { program } from "../support/programs";
import { until } from "../support/wait";

/**
 * Puts a program in front of Pelko's hook that tells which of Claude Code's events Pelko has
 * answered. Call this before Pelko connects the agent. Gives the names of those events so far.
 */
function answeredHooks(home: ScratchHome): () => string[] {
  const folder = home.path("answered");
  fs.mkdirSync(folder);
  home.env.PELKO_HOOK_BIN = home.write(
    "recorder/pelko-hook",
    [
      "#!/bin/sh",
      `event="${folder}/$(date +%s%N)-$$"`,
      'cat >"$event.json"',
      `${program("pelko-hook")} "$@" <"$event.json"`,
      "answered=$?",
      'mv "$event.json" "$event.answered"',
      'exit "$answered"',
    ].join("\n"),
    0o755,
  );
  return () =>
    fs
      .readdirSync(folder)
      .filter((name) => name.endsWith(".answered"))
      .map((name) => JSON.parse(fs.readFileSync(path.join(folder, name), "utf8")).hook_event_name);
}

test("the real Claude Code resumed in a second terminal and left there leaves the first one's card and its waiting hook alone", async () => {
  const { home } = await homeWithClaude(
    { tool: "Bash", input: { command: "touch made" } },
    { text: "Made it." },
  );
  const answered = answeredHooks(home);
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["claude"] });
  const first = new ClaudeTerminal(home, ["--permission-mode", "default", "Make a file"]);
  const asked = await pelko.card({ kind: "permission" });
  await first.terminal.shows(/1\. Yes/);

  const second = new ClaudeTerminal(home, ["--permission-mode", "default"], first.id);
  await until(
    "the second terminal's start",
    () => answered().filter((name) => name === "SessionStart").length === 2,
  );
  // Keys typed before it reads them are lost.
  await second.terminal.shows(/mode on|for shortcuts/);
  await second.terminal.submit("/exit");
  await second.terminal.ended;
  await until("the second terminal's end", () => answered().includes("SessionEnd"));

  expect((await pelko.state()).deck.map((card) => card.id)).toContain(asked.id);
  await pelko.answer(asked, "primary");
  await pelko.card({ kind: "finished", title: "Made it." });
  expect(home.exists("project/made")).toBe(true);
});
