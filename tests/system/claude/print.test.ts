import { randomUUID } from "node:crypto";
import fs from "node:fs";
import { expect, test } from "vitest";
import type { Card } from "../../../app/web/src/backend/records";
import { ClaudeSession, installClaude, runClaude, transcriptOf } from "../support/claude";
import { Drive } from "../support/drive";
import { ScratchHome } from "../support/home";
import { processesIn } from "../support/leftovers";
import { type ScriptEntry, ScriptedModel } from "../support/model";
import { Orphan } from "../support/orphan";
import { until } from "../support/wait";

/** Claude Code gives up on a hook that it waits for at its end after this long. */
const stopHookLimitMs = 30_000;
/** As a program such as an editor runs Claude Code. */
const drivenWithStreamJson = [
  "--print",
  "--verbose",
  "--input-format",
  "stream-json",
  "--output-format",
  "stream-json",
];

test("`claude -p` exits once its turn is done, also driven with stream-json, and a reply to its card resumes it", async () => {
  const home = new ScratchHome();
  const model = await ScriptedModel.start();
  installClaude(home, model);
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["claude"] });

  const forms = [
    { args: ["-p", "Say one"], input: "" },
    { args: ["-p"], input: "Say two" },
    { args: ["-p", "--output-format", "json", "Say three"], input: "" },
    // As a program such as an editor drives it, here with one prompt before the input ends.
    {
      args: drivenWithStreamJson,
      input: `${JSON.stringify({ type: "user", message: { role: "user", content: "Say four" } })}\n`,
    },
  ];
  let sessionId = "";
  for (const [index, { args, input }] of forms.entries()) {
    const said = `Answer ${index + 1}.`;
    model.will({ text: said });
    sessionId = randomUUID();
    const run = await runClaude(home, ["--session-id", sessionId, ...args], input);
    expect(run).toMatchObject({ status: 0, output: expect.stringContaining(said) });
    // Held, its last hook would keep it until Claude Code gave up on it.
    expect(run.ms).toBeLessThan(stopHookLimitMs / 2);
    // Its card was saved before its hook let it go, and would outlive a crash of Pelko's now.
    expect(home.readSaved()).toContain(said);
  }

  // Its card takes a reply once Pelko has heard that the run ended, which a busy machine delays.
  const finished = await pelko.card({ kind: "finished", sessionId, allowNote: true });
  model.will({ text: "Five, after all." });
  await pelko.answer(finished, "reply", { note: "Say five" });
  await pelko.card({ kind: "finished", title: "Five, after all." });
  expect(JSON.stringify(model.requests.at(-1)?.messages)).toContain("Say five");
});

test("an attended `claude --print` that an editor drives answers its next message at once, and exits as soon as the editor closes its input", async () => {
  const home = new ScratchHome();
  const model = await ScriptedModel.start({ text: "Answer one." }, { text: "Answer two." });
  installClaude(home, model);
  // Started so by an editor's extension, the session counts as attended.
  home.env.CLAUDE_CODE_ENTRYPOINT = "claude-vscode";
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["claude"] });
  const session = new ClaudeSession(home);

  session.say("Say one");
  await pelko.card({ kind: "finished", title: "Answer one." });
  // A reply from Pelko could still wake it while the editor drives it.
  await until("the end of its turn to be held", () =>
    [...processesIn(home.root).values()].some((line) => /pelko-hook claude wait/.test(line)),
  );
  const asked = performance.now();
  session.say("Say two");
  await until("its answer", () => session.process.stdout.includes("Answer two."));
  expect(performance.now() - asked).toBeLessThan(stopHookLimitMs / 2);

  const closed = performance.now();
  expect(await session.close()).toBe(0);
  expect(performance.now() - closed).toBeLessThan(stopHookLimitMs / 2);
  await pelko.card({ kind: "finished", title: "Answer two.", sessionId: session.id });
});

test("an attended `claude --print` that reads stream-json from a file exits once it has read the file", async () => {
  const home = new ScratchHome();
  const model = await ScriptedModel.start({ text: "Answer one." });
  installClaude(home, model);
  home.env.CLAUDE_CODE_ENTRYPOINT = "claude-vscode";
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["claude"] });
  const prompt = { type: "user", message: { role: "user", content: "Say one" } };
  const input = home.write("prompt.jsonl", `${JSON.stringify(prompt)}\n`);

  const sessionId = randomUUID();
  const started = performance.now();
  const claude = new Orphan(
    "/bin/sh",
    [
      "-c",
      'exec "$@" < "$0"',
      input,
      home.path("bin/claude"),
      ...drivenWithStreamJson,
      "--session-id",
      sessionId,
    ],
    { env: home.env, cwd: home.project },
  );
  expect(await claude.exited).toBe(0);
  expect(claude.stdout).toContain("Answer one.");
  expect(performance.now() - started).toBeLessThan(stopHookLimitMs / 2);
  await pelko.card({ kind: "finished", title: "Answer one.", sessionId });
});

/**
 * Claude Code and its key in the home, and Pelko started without the key, as from the desktop, which
 * lacks what the user's shell gives the agent.
 */
async function pelkoWithoutTheKey(...script: ScriptEntry[]) {
  const home = new ScratchHome();
  const model = await ScriptedModel.start(...script);
  installClaude(home, model);
  const key = home.env.ANTHROPIC_API_KEY!;
  delete home.env.ANTHROPIC_API_KEY;
  const pelko = await Drive.start(home);
  home.env.ANTHROPIC_API_KEY = key;
  await pelko.call("connect", { agents: ["claude"] });
  return { home, model, pelko };
}

test("a reply that a resumed `claude -p` could not send, as Pelko has not its key, comes back before Claude Code writes it down", async () => {
  const { home, model, pelko } = await pelkoWithoutTheKey(
    { text: "Answer one." },
    { text: "Answer three." },
  );
  const sessionId = randomUUID();
  const run = await runClaude(home, ["--session-id", sessionId, "-p", "Say one"]);
  expect(run).toMatchObject({ status: 0, output: expect.stringContaining("Answer one.") });

  // As above, the card takes a reply once Pelko has heard that the run ended.
  const finished = await pelko.card({ kind: "finished", sessionId, allowNote: true });
  await pelko.answer(finished, "reply", { note: "Say two" });
  const failed = await pelko.card({ title: "Your reply did not reach it.", sessionId });
  expect(failed.body).toBe(
    "Claude Code is not logged in. Run `claude auth login` in a terminal, then send it again. " +
      "What you wrote: “Say two”",
  );
  const holdingTheReply = (deck: Card[]) => deck.filter((card) => card.body?.includes("Say two"));
  expect(holdingTheReply((await pelko.state()).deck)).toEqual([failed]);
  // Nothing of it is in the chat's history, so the chat goes on in the terminal without it.
  expect(fs.readFileSync(transcriptOf(home, sessionId)!, "utf8")).not.toContain("Say two");
  const resumed = await runClaude(home, ["--resume", sessionId, "-p", "Say three"]);
  expect(resumed).toMatchObject({ status: 0, output: expect.stringContaining("Answer three.") });
  expect(JSON.stringify(model.requests.at(-1)?.messages)).not.toContain("Say two");

  // Started again with the key, as from a shell that has it, Pelko takes a reply on the notice.
  await pelko.stop();
  const again = await Drive.start(home);
  const [notice, ...others] = holdingTheReply((await again.state()).deck);
  expect(notice).toMatchObject({ title: failed.title, body: failed.body });
  expect(others).toEqual([]);
  model.will({ text: "Answer two." }, { text: "Answer four." });
  await again.answer(notice!, "primary", { note: "Say two" });
  await again.card({ kind: "finished", title: "Answer two.", sessionId });
  const timesSaid = (words: string) =>
    JSON.stringify(model.requests.at(-1)?.messages).split(words).length - 1;
  expect(timesSaid("Say two")).toBe(1);
  expect(holdingTheReply((await again.state()).deck)).toEqual([]);
  // The chat goes on in the terminal with the reply once in its history.
  const later = await runClaude(home, ["--resume", sessionId, "-p", "Say four"]);
  expect(later).toMatchObject({ status: 0, output: expect.stringContaining("Answer four.") });
  expect(timesSaid("Say two")).toBe(1);
  expect(timesSaid("Say four")).toBe(1);
});

test("a chat that Pelko starts without the key keeps its first message in Claude Code's history, as the card that asks for the sign-in says", async () => {
  const { home, model, pelko } = await pelkoWithoutTheKey({ text: "Answer one." });
  const { sessions } = await pelko.call("new_agent", {
    agent: "claude",
    cwd: home.project,
    prompt: "Say one",
  });
  const sessionId: string = sessions[0].id;

  const failed = await pelko.card({ title: "Claude Code is not logged in.", sessionId });
  expect(failed.body).toBe(
    "Run `claude auth login` in a terminal, then start the agent again. The message that the " +
      "turn began with is in the chat's history, and Claude Code reads it when the chat goes on.",
  );
  const resumed = await runClaude(home, ["--resume", sessionId, "-p", "Go on"]);
  expect(resumed).toMatchObject({ status: 0, output: expect.stringContaining("Answer one.") });
  expect(JSON.stringify(model.requests.at(-1)?.messages)).toContain("Say one");
});
