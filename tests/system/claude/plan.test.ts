import { expect, test } from "vitest";
import { ClaudeTerminal, connectClaude, installClaude } from "../support/claude";
import { Drive } from "../support/drive";
import { ScratchHome } from "../support/home";
import { type ModelRequest, ScriptedModel } from "../support/model";

/** Plan mode lets the model write its plan to one file only, which the request names. */
function writePlan(request: ModelRequest) {
  const file = JSON.stringify(request).match(/create your plan at (\S+?\.md)/)?.[1];
  if (!file) throw new Error("the request names no plan file");
  return { tool: "Write", input: { file_path: file, content: "# Plan\n\n1. Write notes.txt.\n" } };
}

test.each([
  { action: "primary", mode: "manual mode on", asksToWrite: true },
  { action: "approve_edits", mode: "accept edits on", asksToWrite: false },
])(
  "a plan approved on its card with $action starts the work in a terminal's Claude Code",
  async ({ action, mode, asksToWrite }) => {
    const { home, model, pelko } = await connectClaude(writePlan, {
      tool: "ExitPlanMode",
      input: {},
    });
    const notes = home.path("project/notes.txt");
    model.will(
      { tool: "Write", input: { file_path: notes, content: "Notes\n" } },
      { text: "Wrote the notes." },
    );

    const { terminal } = new ClaudeTerminal(home, ["--permission-mode", "plan", "Plan the notes"]);
    const plan = await pelko.card({ title: "Start on this plan?" });
    expect(plan).toMatchObject({
      planApproval: true,
      detail: { text: expect.stringContaining("Write notes.txt") },
    });
    await pelko.answer(plan, action);

    if (asksToWrite)
      await pelko.answer(await pelko.card({ title: "Create notes.txt?" }), "primary");
    await pelko.card({ kind: "finished", title: "Wrote the notes." });
    expect(home.read("project/notes.txt")).toBe("Notes\n");
    await terminal.shows(mode);
  },
);

const places = ["a terminal", "Pelko"] as const;

test.each(
  places.flatMap((where) => [
    { where, asks: "in the same turn" },
    { where, asks: "in the turn after" },
  ]),
)(
  "a plan that Claude gives only in its words is the one on its card when it asks $asks, in $where",
  async ({ where, asks }) => {
    const home = new ScratchHome();
    const words = "My plan:\n\n1. Write notes.txt.\n2. Read them back.";
    const approval = { tool: "ExitPlanMode", input: {} };
    const model = await ScriptedModel.start(
      ...(asks === "in the same turn"
        ? [{ text: words, calls: [approval] }]
        : [{ text: words }, approval]),
      { text: "Wrote the notes." },
    );
    installClaude(home, model);
    const pelko = await Drive.start(home);
    const prompt = "Plan the notes";
    let terminal: ClaudeTerminal | undefined;
    if (where === "Pelko") {
      await pelko.call("new_agent", {
        agent: "claude",
        cwd: home.project,
        prompt,
        permission: "plan",
      });
    } else {
      await pelko.call("connect", { agents: ["claude"] });
      terminal = new ClaudeTerminal(home, ["--permission-mode", "plan", prompt]);
    }
    if (asks === "in the turn after") {
      const proposed = await pelko.card({ kind: "finished", sessionTitle: prompt });
      if (terminal) await terminal.terminal.submit("Go ahead");
      else await pelko.answer(proposed, "reply", { note: "Go ahead" });
    }

    const plan = await pelko.card({ title: "Start on this plan?" });
    expect(plan).toMatchObject({ planApproval: true, detail: { text: words } });
    await pelko.answer(plan, "primary");
    await pelko.card({ kind: "finished", title: "Wrote the notes." });
  },
);
