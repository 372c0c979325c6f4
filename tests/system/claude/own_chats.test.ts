import path from "node:path";
import { describe, expect, test } from "vitest";
import type { DetectedAgent, ThreadPage } from "../../../app/web/src/backend/records";
import { askWhatNext, ClaudeSession, installClaude } from "../support/claude";
import { Drive } from "../support/drive";
import { ScratchHome } from "../support/home";
import { type Call, type ScriptEntry, ScriptedModel, type Step } from "../support/model";
import { Terminal } from "../support/terminal";
import { until } from "../support/wait";

const touch = (file: string) => ({ tool: "Bash", input: { command: `touch ${file}` } });
const lookAround = { tool: "Bash", input: { command: "pwd" } };

/** A step that the model takes only when the test lets it. */
function heldBack(step: Step) {
  let isAsked = false;
  let release!: () => void;
  const released = new Promise<Step>((resolve) => (release = () => resolve(step)));
  const entry = () => {
    isAsked = true;
    return released;
  };
  return { entry, release, asked: () => until("the model to be asked", () => isAsked) };
}

async function start(...script: ScriptEntry[]) {
  const home = new ScratchHome();
  const model = await ScriptedModel.start(...script);
  installClaude(home, model);
  const pelko = await Drive.start(home);
  const heard = () => JSON.stringify(model.requests.at(-1)?.messages);
  return { home, model, pelko, heard };
}

async function startChat(...script: ScriptEntry[]) {
  const started = await start(...script);
  const { home, pelko } = started;
  const state = await pelko.call("new_agent", {
    agent: "claude",
    cwd: home.project,
    prompt: " Get going ",
  });
  expect(state.sessions).toMatchObject([{ state: "working", canStop: true }]);
  const sessionId: string = state.sessions[0].id;
  return {
    ...started,
    sessionId,
    send: (text: string, mode = "next_step") =>
      pelko.call("send_message", { sessionId, text, mode }),
    followUp: (action: object) =>
      pelko.call("follow_up", { sessionId, action: { kind: "add", ...action } }),
    thread: async () =>
      (await pelko.call<ThreadPage>("get_thread", { sessionId })).items.map(
        ({ role, text }) => `${role}: ${text}`,
      ),
    /** Waits until the process has been let go. */
    resting: (state: "idle" | "finished") =>
      pelko.session({ id: sessionId, state, canStop: false, canReply: true }),
  };
}

describe("a chat that Pelko starts with the real Claude Code", () => {
  test("asks for permission, ends in a card, and is resumed by the reply", async () => {
    const { home, pelko, heard, sessionId, thread, resting } = await startChat(
      touch("made"),
      { text: "I made the file. Shall I push?" },
      { text: "Pushed to the branch." },
    );
    const permission = await pelko.card({ kind: "permission", sessionId });
    expect(permission.detail?.text).toBe("touch made");
    await pelko.session({ id: sessionId, state: "needs_you" });
    await pelko.answer(permission, "primary");

    const finished = await pelko.card({ kind: "finished", title: "Shall I push?" });
    expect(finished).toMatchObject({ agent: "claude", sessionTitle: "Get going" });
    expect(home.exists("project/made")).toBe(true);
    await pelko.answer(finished, "primary", { note: "Yes, to main." });

    await pelko.card({ kind: "finished", title: "Pushed to the branch." });
    expect(heard()).toMatch(/Get going.*Shall I push.*Yes, to main/);
    await resting("finished");
    expect(await thread()).toEqual([
      "user: Get going",
      expect.stringMatching(/^activity: Ran/),
      "agent: I made the file. Shall I push?",
      "user: Yes, to main.",
      "agent: Pushed to the branch.",
    ]);
  });

  test("takes a note with an allow as the user's words for its next step", async () => {
    const { home, pelko, heard, sessionId, thread, resting } = await startChat(touch("made"), {
      text: "Made it in the build folder.",
    });
    const permission = await pelko.card({ kind: "permission", sessionId });
    await pelko.answer(permission, "session", { note: "Only in the build folder" });

    await pelko.card({ kind: "finished", title: "Made it in the build folder." });
    expect(home.exists("project/made")).toBe(true);
    expect(heard()).toMatch(/tool_result.*Only in the build folder/);
    await resting("finished");
    expect(await thread()).toContain("user: Only in the build folder");
  });

  test("gives back at once a note typed with a stop, which it would drop", async () => {
    const { home, model, pelko, sessionId, thread } = await startChat(touch("stopped"), {
      text: "Never said.",
    });
    const permission = await pelko.card({ kind: "permission", sessionId });
    await pelko.answer(permission, "stop", { note: "Use the other folder" });

    const notice = await pelko.card((card) => !!card.body?.includes("Use the other folder"));
    expect(notice.body).toBe(
      "Stopped before your note was sent. What you wrote: “Use the other folder”",
    );
    expect(home.exists("project/stopped")).toBe(false);
    expect(JSON.stringify(model.requests)).not.toContain("Use the other folder");
    expect(await thread()).not.toContain("user: Use the other folder");
  });

  test("says of a command and a new file that the user refused that they did not happen", async () => {
    // The step is made when its turn comes, once the project has its place.
    const plan = () => ({
      tool: "Write",
      input: { file_path: path.join(home.project, "plan.txt"), content: "x" },
    });
    const { home, pelko, sessionId, resting } = await startChat(touch("refused"), plan, {
      text: "I left it.",
    });
    for (const asked of ["touch refused", "plan.txt"]) {
      const card = await pelko.card({ kind: "permission", sessionId });
      expect(JSON.stringify(card)).toContain(asked);
      await pelko.answer(card, "deny");
    }
    await pelko.card({ kind: "finished", title: "I left it." });
    await resting("finished");
    expect(home.exists("project/refused")).toBe(false);
    expect(home.exists("project/plan.txt")).toBe(false);
    const { items } = await pelko.call<ThreadPage>("get_thread", { sessionId });
    expect(items).toContainEqual(
      expect.objectContaining({
        text: "Did not run a command, did not write a file",
        detail: ["Did not run touch refused", "Did not write plan.txt"],
      }),
    );
  });

  // The steps are made when their turn comes, once the project has its place.
  const inReplies = (calls: () => Call[]) => [0, 1, 2, 3].map((at) => () => calls()[at]!);
  const inOneReply = (calls: () => Call[]) => [() => ({ calls: calls() })];
  test.each([
    ["in replies of their own", inReplies],
    ["in one reply", inOneReply],
  ])(
    "says of a failed edit, and of a write and a command that its settings deny, that they did not happen, %s",
    async (_, replies) => {
      const notes = () => path.join(home.project, "notes.txt");
      const script = replies(() => [
        { tool: "Read", input: { file_path: notes() } },
        {
          tool: "Edit",
          input: { file_path: notes(), old_string: "not in the file", new_string: "x" },
        },
        { tool: "Write", input: { file_path: path.join(home.project, "plan.txt"), content: "x" } },
        { tool: "Bash", input: { command: "rm -f notes.txt" } },
      ]);
      const { home, pelko } = await start(...script, {
        text: "I could not change it.",
      });
      home.write("project/notes.txt", "as it was\n");
      home.write("project/.claude/settings.json", {
        permissions: { deny: ["Write", "Bash(rm:*)"] },
      });
      await pelko.call("new_agent", { agent: "claude", cwd: home.project, prompt: "Change it" });
      const { sessionId } = await pelko.card({ kind: "finished", title: "I could not change it." });
      await pelko.session({ id: sessionId, state: "finished", canStop: false });
      expect(home.read("project/notes.txt")).toBe("as it was\n");
      expect(home.exists("project/plan.txt")).toBe(false);
      const failed = expect.objectContaining({
        text: "Read a file, did not edit a file, did not write a file, and more",
        detail: [
          "Read notes.txt",
          "Did not edit notes.txt",
          "Did not write plan.txt",
          "Did not run rm -f notes.txt",
        ],
      });
      const { items } = await pelko.call<ThreadPage>("get_thread", { sessionId });
      expect(items).toContainEqual(failed);

      await pelko.stop();
      const again = await Drive.start(home);
      const history = await again.call<ThreadPage>("get_thread", { sessionId });
      expect(history.items).toContainEqual(failed);
    },
  );

  test("is resumed with its options after Pelko was restarted", async () => {
    const { home, model, pelko, heard } = await start({ text: "One." }, { text: "Two." });
    const request = { agent: "claude", cwd: "~/project", prompt: "Count", model: "haiku" };
    await pelko.call("new_agent", request);
    const { sessionId } = await pelko.card({ title: "One." });
    await pelko.stop();

    const again = await Drive.start(home);
    await again.call("send_message", { sessionId, text: "Go on", mode: "interrupt" });
    await again.card({ title: "Two.", sessionId });
    expect(heard()).toMatch(/Count.*One.*Go on/);
    expect(model.requests.at(-1)?.model).toContain("haiku");
  });

  test("keeps its title through a restart, on its card, in the lists and in search", async () => {
    const { home, pelko } = await start({ text: "Seven." });
    // Its transcript would name it by the first line alone.
    const prompt = "Count the apples\nin the basket";
    await pelko.call("new_agent", { agent: "claude", cwd: home.project, prompt });
    const title = "Count the apples in the basket";
    await pelko.card({ title: "Seven.", sessionTitle: title });
    await pelko.stop();

    const again = await Drive.start(home);
    const { sessions, deck } = await again.state();
    expect(sessions).toMatchObject([{ title }]);
    expect(deck).toMatchObject([{ sessionTitle: title }]);
    expect(await again.call("search_sessions", { query: "" })).toMatchObject([{ title }]);
  });

  test("takes the name that the user gave it in Claude Code while Pelko was closed", async () => {
    const { home, pelko } = await start({ text: "Seven." });
    const prompt = "Count the apples\nin the basket";
    const { sessions } = await pelko.call("new_agent", {
      agent: "claude",
      cwd: home.project,
      prompt,
    });
    await pelko.card({ title: "Seven.", sessionTitle: "Count the apples in the basket" });
    await pelko.stop();

    const resumed = new Terminal([home.path("bin/claude"), "--resume", sessions[0].id], {
      env: home.env,
      cwd: home.project,
    });
    await resumed.shows("Seven.");
    await resumed.submit("/rename Apples");
    await resumed.shows("Session renamed to: Apples");
    // Ended, so that nothing but its transcript says so.
    await resumed.submit("/exit");
    await resumed.ended;

    const again = await Drive.start(home);
    await again.card({ title: "Seven.", sessionTitle: "Apples" });
    expect((await again.state()).sessions).toMatchObject([{ title: "Apples" }]);
    expect(await again.call("search_sessions", { query: "" })).toMatchObject([{ title: "Apples" }]);
  });

  test("takes follow-ups at its next step and when it has finished", async () => {
    const step = heldBack(lookAround);
    const { pelko, model, followUp, thread, resting } = await startChat(
      step.entry,
      { text: "First job done." },
      { text: "Second job done." },
    );
    await step.asked();
    await followUp({ text: "Then tidy up", timing: "when_finished" });
    const state = await followUp({ text: "Mind the tests", timing: "next_step" });
    expect(state.sessions[0].followUps.items).toHaveLength(2);
    step.release();

    await pelko.card({ title: "Second job done." });
    expect((await resting("finished")).followUps).toBeUndefined();
    const asked = model.requests.map(({ messages }) => JSON.stringify(messages));
    expect(asked[1]).not.toContain("Then tidy up");
    expect(asked.at(-1)).toMatch(/Mind the tests.*Then tidy up/);
    expect((await thread()).filter((line) => !/^(agent|activity)/.test(line))).toEqual([
      "user: Get going",
      "user: Mind the tests",
      "user: Then tidy up",
    ]);
  });

  test.each(["message", "follow-up"])("drops its turn for an urgent %s", async (way) => {
    const step = heldBack({ text: "Never said." });
    const { pelko, heard, sessionId, send, followUp, thread } = await startChat(step.entry, {
      text: "Changed course.",
    });
    await step.asked();
    if (way === "message") {
      await send("Do this instead", "interrupt");
    } else {
      const expectedTurn = (await pelko.session({ id: sessionId })).followUps?.turnId;
      await followUp({ text: "Do this instead", timing: "right_now", expectedTurn });
    }

    await pelko.card({ title: "Changed course." });
    expect(heard()).toContain("Do this instead");
    expect((await thread()).slice(-2)).toEqual(["user: Do this instead", "agent: Changed course."]);
    expect((await pelko.state()).deck).toHaveLength(1);
  });

  test("stops, gives back what was not sent, and goes on when its queue is resumed", async () => {
    const step = heldBack({ text: "Never said." });
    const { pelko, heard, sessionId, send, followUp, thread, resting } = await startChat(
      step.entry,
      { text: "Tidied up." },
    );
    await step.asked();
    await send("By the way");
    await followUp({ text: "Then tidy up", timing: "when_finished" });
    await pelko.call("stop_session", { sessionId });

    expect((await resting("idle")).followUps).toMatchObject({ paused: true });
    expect(await thread()).toEqual([
      "user: Get going",
      "activity: Not sent: By the way",
      "activity: Stopped",
    ]);
    expect((await pelko.state()).deck).toMatchObject([
      { sessionId, body: "Stopped before your note was sent. What you wrote: “By the way”" },
    ]);

    await followUp({ kind: "resume" });
    await pelko.card({ title: "Tidied up." });
    expect(heard()).toContain("Then tidy up");
    expect(heard()).not.toContain("By the way");
  });

  test("gives back an answer that the undo window holds when a message stops the turn in its place", async () => {
    const { pelko, heard, sessionId, thread } = await startChat(askWhatNext, {
      text: "Changed course.",
    });
    const question = await pelko.card({ kind: "question", sessionId });
    await pelko.answer(question, "primary", {
      optionIds: [question.options![0]!.id],
      note: "Make it small",
    });
    await pelko.call("send_message", { sessionId, text: "Do this instead", mode: "interrupt" });

    // Claude Code, stopped as it ran the question that the answer allowed, would have dropped the
    // answer with the call.
    const notice = await pelko.card((card) => !!card.body?.includes("Make it small"));
    expect(notice.body).toMatch(
      /^You sent a message in its place, so this answer was not sent\. What you wrote: .*Make it small/,
    );
    await pelko.card({ title: "Changed course." });
    expect(heard()).toContain("Do this instead");
    expect(heard()).not.toContain("Make it small");
    expect((await thread()).filter((line) => line.startsWith("user:"))).toEqual([
      "user: Get going",
      "user: Do this instead",
    ]);
  });

  test("gives back the draft of an answer taken back, as never answered, when a message stops the turn", async () => {
    const { pelko, heard, sessionId } = await startChat(askWhatNext, { text: "Changed course." });
    const question = await pelko.card({ kind: "question", sessionId });
    await pelko.answer(question, "primary", {
      optionIds: [question.options![0]!.id],
      note: "Make it small",
    });
    await pelko.call("undo");
    await pelko.card({ id: question.id, draft: "Make it small" });
    await pelko.call("send_message", { sessionId, text: "Do this instead", mode: "interrupt" });

    const notice = await pelko.card((card) => !!card.body?.includes("Make it small"));
    expect(notice.body).toBe(
      "You sent a message before you answered this card. What you wrote: “Make it small”",
    );
    await pelko.card({ title: "Changed course." });
    expect(heard()).toContain("Do this instead");
    expect(heard()).not.toContain("Make it small");
  });

  test("is stopped while it asks for permission", async () => {
    const { home, pelko, sessionId, thread } = await startChat(touch("made"));
    await pelko.card({ kind: "permission" });
    expect((await pelko.call("stop_session", { sessionId })).deck).toEqual([]);
    // Its process is let go, and with nothing left to show, the chat is no longer a live one but
    // is still there to be resumed. A card from the process's end would keep it live.
    const chat = await until("the chat to be let go", async () => {
      const chat = await pelko.call("get_session", { sessionId });
      return chat?.live === false && chat;
    });
    expect(chat).toMatchObject({ state: "idle", title: "Get going" });
    expect((await pelko.state()).deck).toEqual([]);
    expect((await thread()).at(-1)).toBe("activity: Stopped");
    expect(home.exists("project/made")).toBe(false);
  });
});

describe("a session of the real Claude Code that a program drives", () => {
  test("takes a follow-up from its Stop hook", async () => {
    const step = heldBack({ text: "First job done." });
    const { home, pelko, heard } = await start(lookAround, step.entry, {
      text: "Second job done.",
    });
    await pelko.call("connect", { agents: ["claude"] });
    const claude = new ClaudeSession(home);
    claude.say("Get going");
    await step.asked();
    const action = { kind: "add", text: "Then tidy up", timing: "when_finished" };
    await pelko.call("follow_up", { sessionId: claude.id, action });
    step.release();

    await pelko.card({ title: "Second job done." });
    expect(heard()).toContain("The user sent this follow-up from Pelko:\\nThen tidy up");
    expect((await pelko.state()).sessions[0]?.followUps).toBeUndefined();
  });

  test("is resumed by a message once it has ended", async () => {
    const { home, pelko, heard } = await start({ text: "One." }, { text: "Two." });
    const claude = new ClaudeSession(home);
    claude.say("Count");
    await claude.close();

    await pelko.call("send_message", { sessionId: claude.id, text: "Go on", mode: "next_step" });
    await pelko.card({ title: "Two.", sessionId: claude.id });
    expect(heard()).toMatch(/Count.*One.*Go on/);
  });
});

test("the real Claude Code tells its models and its sign-in, and the list is kept", async () => {
  const { home, pelko } = await start();
  await pelko.call("connect", { agents: ["claude"] });
  // Claude Code would make this file, and a list is not kept when its configuration has changed.
  home.write(".claude.json", {});
  const claudeOf = async (app: Drive) => (await app.call<DetectedAgent[]>("detect_agents"))[0]!;
  const builtIn = await claudeOf(pelko);
  expect(builtIn).toMatchObject({ name: "Claude Code", found: true, connected: true });

  await until("the saved list", () => home.exists(".pelko/claude-models/terminal.json"));
  const { models } = home.readJson(".pelko/claude-models/terminal.json");
  expect(models).not.toEqual(builtIn.options?.models);
  expect(models).toContainEqual(
    expect.objectContaining({ id: "haiku", label: expect.stringMatching(/^Haiku \d/) }),
  );
  expect(await pelko.call("claude_auth", { refresh: true })).toMatchObject({ status: "signedIn" });
  await pelko.stop();

  expect((await claudeOf(await Drive.start(home))).options?.models).toEqual(models);
});
