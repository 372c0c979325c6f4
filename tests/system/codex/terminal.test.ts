import { expect, test } from "vitest";
import {
  backgroundServer,
  backgroundServerStarted,
  codexInTerminal,
  installCodex,
  needsApproval,
  queuedInCodex,
  stopBackgroundServer,
  trustProject,
} from "../support/codex";
import { Drive } from "../support/drive";
import { ScratchHome } from "../support/home";
import { processesIn } from "../support/leftovers";
import { type ScriptEntry, ScriptedModel } from "../support/model";
import { until } from "../support/wait";

/** Pelko, and the first interactive Codex once its background server runs. */
async function startCodex(...script: ScriptEntry[]) {
  const home = new ScratchHome();
  const model = await ScriptedModel.start(...script);
  installCodex(home, model);
  trustProject(home);
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["codex"] });
  const codex = await codexInTerminal(home);
  // Codex starts its server a few seconds after its window; the turns it runs are the point here.
  await backgroundServerStarted(home, codex);
  const asks = (command: string) => pelko.card((card) => card.detail?.text === command);
  return { home, pelko, codex, asks };
}

test("the real interactive Codex, whose background server runs its turns, gives cards in each terminal", async () => {
  const { home, pelko, codex, asks } = await startCodex(
    needsApproval("touch allowed"),
    { text: "Made it." },
    { text: "Hello." },
  );
  await codex.submit("Make a file");
  await pelko.answer(await asks("touch allowed"), "primary");
  const made = await pelko.card({ kind: "finished", title: "Made it." });
  expect(home.exists("project/allowed")).toBe(true);

  const server = backgroundServer(home);
  const second = await codexInTerminal(home);
  await second.submit("Say hello");
  const hello = await pelko.card({ kind: "finished", title: "Hello." });
  expect(backgroundServer(home)).toEqual(server);

  for (const { sessionId } of [made, hello]) {
    expect(await pelko.session({ id: sessionId })).not.toHaveProperty("startedBy");
  }
});

test("interrupting the turn in the terminal takes back the card that held its request", async () => {
  const { pelko, codex, asks } = await startCodex(needsApproval("touch allowed"));
  await codex.submit("Make a file");
  await asks("touch allowed");

  await codex.type("\x1b");
  await until("the card to go", async () => (await pelko.state()).deck.length === 0);
});

test("a request outlives the terminal that quit, since the server goes on with the turn, and a chat resumed in another terminal is the user's own", async () => {
  const { home, pelko, codex, asks } = await startCodex(
    needsApproval("touch allowed"),
    { text: "Made it." },
    { text: "Hello again." },
  );
  await codex.submit("Make a file");
  const request = await asks("touch allowed");
  await codex.submit("/quit");
  await codex.shows("Any running work continues.");

  await pelko.answer(request, "primary");
  const made = await pelko.card({ kind: "finished", title: "Made it." });
  expect(home.exists("project/allowed")).toBe(true);

  const resumed = await codexInTerminal(home, ["resume", "--last"]);
  await resumed.submit("Say hello");
  await pelko.card({ kind: "finished", title: "Hello again.", sessionId: made.sessionId });
  expect(await pelko.session({ id: made.sessionId })).not.toHaveProperty("startedBy");
});

test("stopping the background server while a card holds its request takes the card back, and the chat no longer needs the user", async () => {
  const { home, pelko, codex, asks } = await startCodex(needsApproval("touch allowed"));
  await codex.submit("Make a file");
  const request = await asks("touch allowed");

  // Codex gives the turn that waits a minute to end before it ends the server itself.
  expect(await stopBackgroundServer(home)).toBe(0);
  await until("the card to go", async () => (await pelko.state()).deck.length === 0);
  expect(await pelko.session({ id: request.sessionId })).toMatchObject({ state: "idle" });
  const hooks = () =>
    [...processesIn(home.root).values()].filter((line) => /pelko-hook/.test(line));
  await until("the hook to end", () => hooks().length === 0);
  expect(home.exists("project/allowed")).toBe(false);
});

test("what the user writes to a chat that Codex stopped in its terminal waits in Codex's queue in the order written, also after Pelko starts again", async () => {
  // The first turn waits for the model until the user stops it.
  const { home, pelko, codex } = await startCodex(() => new Promise(() => {}));
  await codex.submit("Make a file");
  const { id: sessionId } = await pelko.session({ agent: "codex", state: "working" });
  await until(
    () => `Codex to stop:\n${codex.screen}`,
    async () => {
      await codex.type("\x1b");
      await new Promise((resolve) => setTimeout(resolve, 1_000));
      return !/esc to interrupt/.test(codex.screen);
    },
  );
  await pelko.session({ id: sessionId, state: "idle" });

  // The second is written while the first is on its way to Codex's queue.
  for (const text of ["One", "Two"]) {
    await pelko.call("send_message", { sessionId, text, mode: "next_step" });
  }
  await until("both in Codex's queue", () => queuedInCodex(home).length === 2);
  expect(queuedInCodex(home)).toEqual(["One", "Two"]);
  await pelko.session({ id: sessionId, state: "idle" });

  await pelko.stop();
  const restarted = await Drive.start(home);
  await restarted.session({ id: sessionId });
  await restarted.call("send_message", { sessionId, text: "Three", mode: "next_step" });
  await until("the third in Codex's queue", () => queuedInCodex(home).length === 3);
  expect(queuedInCodex(home)).toEqual(["One", "Two", "Three"]);
  await restarted.session({ id: sessionId, state: "idle" });
});
