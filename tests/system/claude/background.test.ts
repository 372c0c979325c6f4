import { expect, test } from "vitest";
import { claudeAgents, claudeInBackground, installClaude } from "../support/claude";
import { Drive } from "../support/drive";
import { ScratchHome } from "../support/home";
import { ScriptedModel } from "../support/model";
import { Terminal } from "../support/terminal";

test("a session that the real Claude Code runs in the background is the user's own, with cards, and stays so once they attach to it", async () => {
  const home = new ScratchHome();
  const model = await ScriptedModel.start(
    { tool: "Bash", input: { command: "touch made" } },
    { text: "Made it." },
    { text: "Hello." },
  );
  installClaude(home, model);
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["claude"] });

  // In its own mode for background sessions Claude Code decides itself what a command may do.
  const id = await claudeInBackground(home, ["--permission-mode", "default", "Make a file"]);
  await pelko.answer(await pelko.card((card) => card.detail?.text === "touch made"), "primary");
  const made = await pelko.card({ kind: "finished", title: "Made it." });
  expect(made.sessionId).toMatch(new RegExp(`^${id}`));
  expect(home.exists("project/made")).toBe(true);

  const attached = new Terminal([home.path("bin/claude"), "attach", id], {
    env: home.env,
    cwd: home.project,
  });
  await attached.shows("Made it.");
  await attached.submit("Say hello");
  await pelko.card({ kind: "finished", title: "Hello.", sessionId: made.sessionId });
  expect(await pelko.session({ id: made.sessionId })).not.toHaveProperty("startedBy");
});

test("a session started from Claude Code's list of background sessions, whose service that list keeps, is the user's own", async () => {
  const home = new ScratchHome();
  const model = await ScriptedModel.start({ text: "Hello." });
  installClaude(home, model);
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["claude"] });

  const agents = await claudeAgents(home);
  await agents.submit("Say hello");
  const hello = await pelko.card({ kind: "finished", title: "Hello." });
  expect(await pelko.session({ id: hello.sessionId })).not.toHaveProperty("startedBy");
});
