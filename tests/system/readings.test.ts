import { expect, test } from "vitest";
import { askForReply, ClaudeTerminal, installClaude } from "./support/claude";
import { installCodex } from "./support/codex";
import { Drive } from "./support/drive";
import { ScratchHome } from "./support/home";
import { type ScriptEntry, ScriptedModel } from "./support/model";
import { agentProgram } from "./support/programs";
import { until } from "./support/wait";

const report = `I fixed the login bug.

- Opened #42 from fix/login
- old-a.log takes 48 GB, old-b.log 12 GB

Say the word and I'll merge it.`;

/** The helper's answer: Claude Code has the model hand it over in a tool call. */
function reading(members: object) {
  const texts = { needs: "", yes: "", yes_label: "", no: "", verb: "" };
  const lists = { replies: [], points: [], next: [], choices: [], actions: [] };
  const verdict = { level: "needs_you", headline: "Login is fixed", interaction: "none" };
  return { tool: "StructuredOutput", input: { ...verdict, ...texts, ...lists, ...members } };
}

const goAhead = {
  interaction: "confirm",
  points: ["Opened #42", "Closed #7"],
  yes: "Yes, merge #42",
  yes_label: "Merge it",
  no: "No, leave it open",
};

async function startWithClaude(...script: ScriptEntry[]) {
  const home = new ScratchHome({ PELKO_HELPER: "1" });
  const model = await ScriptedModel.start(...script);
  installClaude(home, model);
  return { home, model, pelko: await Drive.start(home) };
}

test("a go-ahead that the real Claude Code read becomes a button, whose reply it gets", async () => {
  const { home, model, pelko } = await startWithClaude({ text: report }, reading(goAhead));
  await pelko.call("new_agent", { agent: "claude", cwd: home.project, prompt: "Fix it" });

  const card = await pelko.card({ kind: "finished" });
  expect(card).toMatchObject({
    title: "Login is fixed",
    level: "needs_you",
    summary: { points: ["Opened #42"] },
    primary: { label: "Merge it" },
    replies: ["No, leave it open"],
  });
  const helper = model.requests[1];
  expect(helper?.model).toContain("haiku");
  expect(helper?.tools?.map(({ name }) => name)).not.toContain("Bash");
  expect(JSON.stringify(helper?.system)).toContain("You read the last message");
  expect(JSON.stringify(helper?.messages)).toContain("Say the word");

  await pelko.answer(card, "primary");
  await until("the reply", () => JSON.stringify(model.requests.at(-1)).includes("Yes, merge #42"));
  expect((await pelko.state()).sessions).toHaveLength(1);
});

test("choices that the real Claude Code read become options, and the picked one is sent", async () => {
  const choice = (label: string, send: string) => ({ label, send, note: "", suggested: false });
  const { home, model, pelko } = await startWithClaude(
    { text: report },
    reading({
      interaction: "pick_one",
      choices: [choice("Merge it", "Merge #42 now"), choice("Keep it open", "Leave #42 open")],
    }),
    { text: "On it." },
  );
  await pelko.call("new_agent", { agent: "claude", cwd: home.project, prompt: "Fix it" });

  const card = await pelko.card({ kind: "finished", level: "needs_you" });
  expect(card).toMatchObject({
    title: "Login is fixed",
    primary: { label: "Send" },
    options: [
      { id: "o1", label: "Merge it", send: "Merge #42 now" },
      { id: "o2", label: "Keep it open", send: "Leave #42 open" },
    ],
  });
  await pelko.answer(card, "primary", { optionIds: ["o2"] });
  await until("the reply", () =>
    JSON.stringify(model.requests.at(-1)?.messages).includes("Leave #42 open"),
  );
});

test("a reading that names what the message never said leaves a plain card that takes a reply", async () => {
  const { home, model, pelko } = await startWithClaude(
    { text: report },
    reading({ headline: "Merged #99 into main" }),
    { text: "On it." },
  );
  await pelko.call("new_agent", { agent: "claude", cwd: home.project, prompt: "Fix it" });

  const card = await pelko.card({ kind: "finished", summarising: true });
  expect(card.title).not.toContain("#99");
  expect(card).toMatchObject({ allowNote: true });
  expect(card.level).toBeUndefined();

  await pelko.answer(card, "primary", { note: "Run the tests first" });
  await until("the reply", () =>
    JSON.stringify(model.requests.at(-1)?.messages).includes("Run the tests first"),
  );
});

test("a session outside Pelko gets a list of actions, corrected once, and the picked ones", async () => {
  const action = (label: string, amount: string) => ({
    label,
    amount,
    detail: "",
    on: true,
    why: "",
  });
  const cleanUp = (second: string) =>
    reading({
      interaction: "pick_many",
      verb: "delete",
      actions: [action("old-a.log", "48 GB"), action(second, "12 GB")],
    });
  const { home, model, pelko } = await startWithClaude(
    { text: report },
    cleanUp("old-c.log"),
    cleanUp("old-b.log"),
    askForReply,
  );
  await pelko.call("connect", { agents: ["claude"] });
  const claude = new ClaudeTerminal(home, ["Fix it"]);

  const card = await pelko.card({ sessionId: claude.id, actionVerb: "Delete" });
  expect(JSON.stringify(model.requests[2]?.messages)).toContain("Your previous reading");
  expect(card.primary.label).toBe("Delete all 2 · 60 GB");

  await pelko.answer(card, "primary", { optionIds: ["a2"] });
  const reply = await until("the reply", () => model.toolResults()[0]);
  expect(reply.text).toContain('Yes: do "old-b.log". Skip "old-a.log" for now.');
});

test("the real Codex reads the end of its own turn", async () => {
  const home = new ScratchHome({ PELKO_HELPER: "1" });
  const model = await ScriptedModel.start(
    { text: report },
    { text: JSON.stringify(reading(goAhead).input) },
  );
  installCodex(home, model);
  // The helper runs without the user's configuration, which is all that names the scripted model.
  const provider = `model_providers.scripted={name="S",base_url="${model.url}/v1",wire_api="responses"}`;
  home.env.PELKO_CODEX_BIN = home.write(
    "bin/scripted-codex",
    `#!/bin/sh\nexec '${agentProgram("codex")}' "$@" -c model=scripted -c model_provider=scripted -c '${provider}'`,
    0o755,
  );
  const pelko = await Drive.start(home);
  await pelko.call("new_agent", { agent: "codex", cwd: home.project, prompt: "Fix it" });

  expect((await pelko.card({ level: "needs_you" })).primary).toEqual({
    label: "Merge it",
    send: "Yes, merge #42",
  });
  expect(model.requests[1]).toMatchObject({
    text: { format: { schema: { required: expect.arrayContaining(["yes_label"]) } } },
  });
  expect(home.exists(".pelko/helper-io/answer.txt")).toBe(false);
});
