import path from "node:path";
import { describe, expect, test } from "vitest";
import type { ThreadPage } from "../../app/web/src/backend/records";
import {
  answersToAskForReply,
  askForReply,
  ClaudeSession,
  ClaudeTerminal,
  connectClaude,
  expectFirstQuestionsAnswered,
} from "./support/claude";
import { Drive, givenBackAfterKills } from "./support/drive";
import { ScratchHome } from "./support/home";
import { Hook, HookSession, noDecision } from "./support/hook";
import { processesIn, signalIfRunning } from "./support/leftovers";
import type { Step } from "./support/model";
import { treeSlowness } from "./support/programs";
import { Terminal } from "./support/terminal";
import { until } from "./support/wait";

/** Long enough for the scan of running sessions to have found a killed Claude Code gone. */
const afterTheScan = 6_000;

const touch = (file: string) => ({ tool: "Bash", input: { command: `touch ${file}` } });

/**
 * A note denied a call in Claude Code's terminal comes back on a notice, as the user allows the call
 * in Claude Code's own dialog while the undo window holds the denial.
 */
async function noteBackAsClaudeCodeAllows() {
  const { home, model, pelko } = await connectClaude(touch("made"), { text: "Made it." });
  const claude = new ClaudeTerminal(home, ["--permission-mode", "default", "Make a file"]);
  const card = await pelko.card({ kind: "permission" });
  await claude.terminal.shows(/1\. Yes/);
  await pelko.answer(card, "deny", { note: "Not that file." });
  await claude.terminal.type("1");
  const notice = await pelko.card({ title: "Your reply did not reach it." });
  return { home, model, pelko, claude, notice };
}

/** The user takes the chat up again in a terminal of its own, with a prompt. */
function resumeInTerminal(home: ScratchHome, chatId: string, prompt: string) {
  expectFirstQuestionsAnswered(home);
  return new Terminal([home.path("bin/claude"), "--resume", chatId, prompt], {
    env: home.env,
    cwd: home.project,
    awaitsHooks: true,
  });
}

/** A turn that ended with a question, and the Stop hook that waits for its answer. */
async function askedAtTheEndOfATurn() {
  const home = new ScratchHome();
  const chat = new HookSession(home);
  const turn = { last_assistant_message: "Shall I push?" };
  const before = await Drive.start(home);
  await chat.send("Stop", turn);
  const waiting = chat.start("Stop", turn, { wait: true });
  return { home, chat, before, waiting };
}

describe("with the real Claude Code", () => {
  test("an allowed tool runs, a denied one does not, and the turn ends in a card", async () => {
    const { home, model, pelko } = await connectClaude(touch("allowed"), touch("denied"), {
      text: "Done! I made one of the two files. The other was refused.",
    });
    expect(home.read(".claude/settings.json")).toContain("pelko-hook");
    // A folder is a project only once somebody names it one.
    await pelko.call("edit_project", {
      edit: { action: "add", folder: home.project, name: "Shop" },
    });
    const claude = new ClaudeSession(home);
    claude.say("Make two files");

    const first = await pelko.card({ kind: "permission", sessionId: claude.id });
    expect(first).toMatchObject({ title: "Run this command?", detail: { text: "touch allowed" } });
    expect(home.exists("project/allowed")).toBe(false);
    await pelko.answer(first, "primary");

    const second = await pelko.card((card) => card.detail?.text === "touch denied");
    expect(home.exists("project/allowed")).toBe(true);
    await pelko.answer(second, "deny", { note: "One is enough." });

    expect(await pelko.card({ kind: "finished" })).toMatchObject({
      title: "I made one of the two files.",
      body: "The other was refused.",
      agent: "claude",
      project: "Shop",
      sessionTitle: "Make two files",
    });
    expect(home.exists("project/denied")).toBe(false);
    expect(model.toolResults().at(-1)).toEqual({
      failed: true,
      text: expect.stringContaining("One is enough."),
    });
    await pelko.session({ id: claude.id, state: "finished" });
    const { items } = await pelko.call<ThreadPage>("get_thread", { sessionId: claude.id });
    expect(items).toContainEqual(
      expect.objectContaining({
        text: "Ran a command, did not run a command",
        detail: ["Ran touch allowed", "Did not run touch denied"],
      }),
    );
  });

  test("an allow with a note that the hook has no room for, or a note that is no text, is refused", async () => {
    const { home, model, pelko } = await connectClaude(touch("noted"), { text: "Noted." });
    const claude = new ClaudeSession(home);
    claude.say("Make a file");

    const card = await pelko.card({ kind: "permission", sessionId: claude.id });
    for (const action of ["primary", "session", "always"]) {
      await expect(
        pelko.answer(card, action, { note: "Only in the build folder" }),
      ).rejects.toThrow("This agent cannot take a note with an allow.");
    }
    // Half of an emoji is no text: the call is refused under its own id, and changes nothing.
    await expect(pelko.answer(card, "deny", { note: "Only \ud83d" })).rejects.toThrow(
      "This text holds a broken character (a lone surrogate). Delete it and send again.",
    );
    expect((await pelko.state()).deck).toEqual([card]);
    await pelko.answer(card, "primary");
    await pelko.card({ kind: "finished", title: "Noted." });
    expect(home.exists("project/noted")).toBe(true);
    expect(JSON.stringify(model.requests)).not.toContain("Only in the build folder");
  });

  test("a note on a denied request comes back once its Claude Code, stopped as its hook wrote it, is killed", async () => {
    // As Ctrl+Z stops it, its hook still runs, and the short answer fits in the pipe.
    for (const stopped of [true, false]) {
      const name = stopped ? "stopped" : "going on";
      const { home, model, pelko } = await connectClaude(touch("denied"), { text: "Not made." });
      const claude = new ClaudeSession(home);
      claude.say("Make a file");
      const card = await pelko.card({ kind: "permission", sessionId: claude.id });
      if (stopped) claude.process.signal("SIGSTOP");
      await pelko.answer(card, "deny", { note: "Not that one." });
      await until(`the hook to have written its answer (${name})`, () =>
        [...processesIn(home.root).values()].every((line) => !/pelko-hook/.test(line)),
      );
      if (!stopped) await pelko.card({ kind: "finished", title: "Not made." });
      claude.process.signal("SIGKILL");

      await pelko.session({ id: claude.id, state: stopped ? "idle" : "finished" });
      const holdingTheNote = async () =>
        (await pelko.state()).deck.filter((card) => card.body?.includes("Not that one."));
      if (stopped) {
        const given = async () => ((await holdingTheNote()).length ? holdingTheNote() : null);
        expect(await until("the note to come back", given)).toEqual([
          expect.objectContaining({
            body: "The session ended before it picked up your reply. What you wrote: “Not that one.”",
          }),
        ]);
        expect(model.toolResults()).toEqual([]);
      } else {
        expect(model.toolResults().at(-1)?.text).toContain("Not that one.");
        expect(await holdingTheNote(), name).toEqual([]);
      }
      // Nothing of it stays on its way, to come back once more after a kill of Pelko.
      expect(await givenBackAfterKills(home, pelko, "Not that one.", false), name).toEqual([
        +stopped,
        +stopped,
      ]);
    }
  });

  test("a note on a request whose Claude Code is killed in the undo window comes back saying that the session ended", async () => {
    // At once, or once its hook, which looks for it each second, has seen it go.
    for (const killedAfterMs of [300, 2_500]) {
      const { home, model, pelko } = await connectClaude(touch("denied"), { text: "Not made." });
      const claude = new ClaudeSession(home);
      claude.say("Make a file");
      const card = await pelko.card({ kind: "permission", sessionId: claude.id });
      await pelko.answer(card, "deny", { note: "Not that one." });
      await new Promise((resolve) => setTimeout(resolve, killedAfterMs));
      claude.process.signal("SIGKILL");

      const notice = await pelko.card((card) => !!card.body?.includes("Not that one."));
      expect(notice.body, `${killedAfterMs} ms`).toBe(
        "The session ended before your answer reached it. What you wrote: “Not that one.”",
      );
      await pelko.session({ id: claude.id, state: "idle" });
      expect(JSON.stringify(model.requests)).not.toContain("Not that one.");
    }
  });

  test("a reply on a finished card whose Claude Code is killed in the undo window comes back saying that the session ended", async () => {
    const { home, model, pelko } = await connectClaude({ text: "Shall I push?" });
    const claude = new ClaudeTerminal(home, ["Fix the build"]);
    const question = await pelko.card({ title: "Shall I push?", allowNote: true });
    await pelko.answer(question, "reply", { note: "Yes, but to a branch." });
    const line = `${home.path("bin/claude")} --session-id ${claude.id} `;
    for (const [pid, command] of processesIn(home.root)) {
      if (command.startsWith(line)) signalIfRunning(pid);
    }
    await claude.terminal.ended;

    const notice = await pelko.card((card) => !!card.body?.includes("Yes, but to a branch."));
    expect(notice.body).toBe(
      "The session ended before it picked up your reply. What you wrote: “Yes, but to a branch.”",
    );
    expect(JSON.stringify(model.requests)).not.toContain("Yes, but to a branch.");
  });

  test("a note on a request denied with a stop comes back at once, as Claude Code drops it", async () => {
    const { home, model, pelko } = await connectClaude(touch("stopped"), { text: "Next." });
    const claude = new ClaudeSession(home);
    claude.say("Make a file");
    const card = await pelko.card({ kind: "permission", sessionId: claude.id });
    await pelko.answer(card, "stop", { note: "Use the other folder." });

    const notice = await pelko.card((card) => !!card.body?.includes("Use the other folder."));
    expect(notice.body).toBe(
      "Stopped before your note was sent. What you wrote: “Use the other folder.”",
    );
    await pelko.session({ id: claude.id, state: "idle" });
    expect(home.exists("project/stopped")).toBe(false);
    // Not even the next turn shows the model a stop's message: the stop goes without the note,
    // which is the user's again, on the notice alone.
    claude.say("Go on");
    await pelko.card({ kind: "finished", title: "Next." });
    expect(JSON.stringify(model.requests.at(-1))).toContain("Go on");
    expect(JSON.stringify(model.requests)).not.toContain("Use the other folder.");
    // Given back once, it is nowhere on its way to come back again after a kill.
    expect(await givenBackAfterKills(home, pelko, "Use the other folder.", false)).toEqual([1, 1]);
  });

  test("a refused edit and a refused new file read in the thread as not done", async () => {
    // The steps are made when their turn comes, once the project has its place.
    const file = (name: string) => path.join(home.project, name);
    const { home, pelko } = await connectClaude(
      () => ({ tool: "Read", input: { file_path: file("notes.txt") } }),
      () => ({
        tool: "Edit",
        input: { file_path: file("notes.txt"), old_string: "one", new_string: "two" },
      }),
      () => ({ tool: "Write", input: { file_path: file("plan.txt"), content: "x" } }),
      { text: "Nothing changed." },
    );
    home.write("project/notes.txt", "one\n");
    const claude = new ClaudeSession(home);
    claude.say("Tidy up");

    for (const name of ["notes.txt", "plan.txt"]) {
      const card = await pelko.card({ kind: "permission", sessionId: claude.id });
      expect(JSON.stringify(card)).toContain(name);
      await pelko.answer(card, "deny");
    }
    await pelko.card({ kind: "finished", title: "Nothing changed." });
    expect(home.read("project/notes.txt")).toBe("one\n");
    expect(home.exists("project/plan.txt")).toBe(false);
    const { items } = await pelko.call<ThreadPage>("get_thread", { sessionId: claude.id });
    expect(items).toContainEqual(
      expect.objectContaining({
        text: "Read a file, did not edit a file, did not write a file",
        detail: ["Read notes.txt", "Did not edit notes.txt", "Did not write plan.txt"],
      }),
    );
  });

  test("a large file that is allowed is written whole, from what Claude Code kept of it", async () => {
    // Well past what Pelko keeps of a request's texts while the agent waits.
    const lines = Array.from({ length: 20_000 }, (_, line) => `Line ${line} of the file.\n`);
    const content = lines.join("");
    const file = () => path.join(home.project, "large.txt");
    const { home, pelko } = await connectClaude(
      () => ({ tool: "Write", input: { file_path: file(), content } }),
      { text: "Written." },
    );
    const claude = new ClaudeSession(home);
    claude.say("Write the file");

    const card = await pelko.card({ kind: "permission", sessionId: claude.id });
    expect(card.title).toBe("Create large.txt?");
    await pelko.answer(card, "primary");
    await pelko.card({ kind: "finished", title: "Written." });
    expect(home.read("project/large.txt")).toBe(content);
    expect((await pelko.state()).deck).toHaveLength(1);
  });

  test("a reply to the finished card wakes the session and reaches the model", async () => {
    const { home, model, pelko } = await connectClaude({ text: "Shall I push?" }, askForReply, {
      text: "Pushed to the branch.",
    });
    new ClaudeTerminal(home, ["Fix the build"]);

    const question = await pelko.card({ title: "Shall I push?", allowNote: true });
    await pelko.answer(question, "reply", { note: "Yes, but to a branch." });

    await pelko.card({ title: "Pushed to the branch." });
    expect(JSON.stringify(model.requests[1])).toContain("the user has typed a reply");
    expect(model.toolResults()).toEqual([
      { failed: false, text: expect.stringContaining("Yes, but to a branch.") },
    ]);
    expect((await pelko.state()).deck).toHaveLength(1);
  });

  test("a note on a card comes back when the same call is allowed in Claude Code's terminal meanwhile", async () => {
    const { home, pelko } = await connectClaude(touch("made"), { text: "Made it." });
    const { terminal } = new ClaudeTerminal(home, ["--permission-mode", "default", "Make a file"]);
    const card = await pelko.card({ kind: "permission" });
    await terminal.shows(/1\. Yes/);

    await pelko.answer(card, "deny", { note: "Not that file." });
    await terminal.type("1");
    const notice = await pelko.card({ title: "Your reply did not reach it." });
    expect(notice.body).toBe(
      "It was answered in its own window before your answer reached it. " +
        "What you wrote: “Not that file.”",
    );
    await pelko.card({ kind: "finished", title: "Made it." });
    expect(home.exists("project/made")).toBe(true);
  });

  test("a notice that gives a note back stays through the chat's next turns, however they begin", async () => {
    const { home, model, pelko, claude, notice } = await noteBackAsClaudeCodeAllows();
    const body =
      "It was answered in its own window before your answer reached it. " +
      "What you wrote: “Not that file.”";
    expect(notice.body).toBe(body);
    let finished = await pelko.card({ kind: "finished", title: "Made it." });

    /** The notice is where it was, word for word, beside the card of the turn that `said`. */
    const stays = async (said: string) => {
      finished = await pelko.card({ kind: "finished", title: said });
      const { deck } = await pelko.state();
      expect(deck.filter((card) => card.sessionId === claude.id).map((card) => card.title)).toEqual(
        ["Your reply did not reach it.", said],
      );
      expect(deck.find((card) => card.id === notice.id)?.body).toBe(body);
      expect(home.read(".pelko/state.json")).toContain("Not that file.");
    };

    model.will({ text: "Hello." });
    await claude.terminal.submit("Say hello");
    await stays("Hello.");

    model.will(askForReply, { text: "Went on." });
    // Once its Stop hook waits, the card takes a reply.
    finished = await pelko.card({ id: finished.id, allowNote: true });
    await pelko.answer(finished, "reply", { note: "Go on." });
    await stays("Went on.");

    await claude.terminal.submit("/exit");
    await until("the first Claude Code to end", () =>
      [...processesIn(home.root).values()].every((line) => !line.includes(claude.id)),
    );
    model.will({ text: "Back again." });
    resumeInTerminal(home, claude.id, "Say it again");
    await stays("Back again.");
  });

  test("a reply on a notice goes, though the user typed in Claude Code's terminal before it", async () => {
    const { home, model, pelko, claude, notice } = await noteBackAsClaudeCodeAllows();
    await pelko.card({ kind: "finished", title: "Made it." });
    model.will({ text: "Hello." });
    await claude.terminal.submit("Say hello");
    await pelko.card({ kind: "finished", title: "Hello." });

    // Typed before the reply, the prompt overtakes nothing: the reply wakes the session.
    model.will(askForReply, { text: "Went on." });
    await pelko.answer(await pelko.card({ id: notice.id, allowNote: true }), "primary", {
      note: "Use the other file.",
    });
    await pelko.card({ kind: "finished", title: "Went on." });
    expect(JSON.stringify(model.requests)).toContain("Use the other file.");
    const { deck } = await pelko.state();
    expect(deck.filter((card) => card.sessionId === claude.id).map((card) => card.title)).toEqual([
      "Went on.",
    ]);
    expect(home.read(".pelko/state.json")).not.toContain("Not that file.");
  });

  test("a reply taken back on a notice stays its draft through a refused archive and a kill, and goes once the chat is resumed", async () => {
    const { home, model, pelko, claude, notice } = await noteBackAsClaudeCodeAllows();
    await pelko.card({ kind: "finished", title: "Made it." });
    const note = "Use the other file.";
    await pelko.answer(await pelko.card({ id: notice.id, allowNote: true }), "primary", { note });
    await pelko.call("undo");
    const drafted = await pelko.card({ id: notice.id, draft: note });

    const archiving = pelko.call("set_archived", {
      sessionId: claude.id,
      archived: true,
      expectedCard: { id: drafted.id, createdAt: drafted.createdAt },
    });
    await expect(archiving).rejects.toThrow("This chat has words of yours that were not sent.");
    await pelko.card({ id: notice.id, draft: note });

    // At work on a turn typed in its terminal, Claude Code takes no reply from here: the notice
    // offers Done alone, which refuses the note and leaves the chat at its turn.
    const turn: { answer?: () => void } = {};
    model.will(
      () => new Promise<Step>((resolve) => (turn.answer = () => resolve({ text: "Hi." }))),
    );
    await claude.terminal.submit("Say hi");
    await pelko.session({ id: claude.id, state: "working" });
    const busy = await pelko.card({ id: notice.id, allowNote: false, draft: note });
    expect(busy.primary.label).toBe("Done");
    await expect(pelko.answer(busy, "primary", { note })).rejects.toThrow(
      "This button does not send your note.",
    );
    await pelko.card({ id: notice.id, draft: note });
    expect((await pelko.session({ id: claude.id })).state).toBe("working");
    // The prompt sets the chat to work before Claude Code asks the model.
    const answer = await until("the model to be asked for the turn", () => turn.answer);
    answer();
    await pelko.card({ kind: "finished", title: "Hi." });

    // Killed, Claude Code is started again by a reply: the notice offers one from its first sight
    // after the kill on, and keeps the draft.
    const line = `${home.path("bin/claude")} --session-id ${claude.id} `;
    for (const [pid, command] of processesIn(home.root)) {
      if (command.startsWith(line)) signalIfRunning(pid);
    }
    await claude.terminal.ended;
    const seen: string[] = [];
    for (const end = Date.now() + afterTheScan; Date.now() < end;) {
      const shown = (await pelko.state()).deck.find((card) => card.id === notice.id);
      seen.push(`${shown?.primary.label} ${shown?.allowNote} ${shown?.draft}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    expect(new Set(seen)).toEqual(new Set([`Reply true ${note}`]));
    expect((await pelko.session({ id: claude.id })).state).not.toBe("working");
    expect(home.read(".pelko/state.json")).toContain(note);

    model.will({ text: "Back again." });
    resumeInTerminal(home, claude.id, "Say it again");
    await pelko.card({ kind: "finished", title: "Back again." });
    model.will(askForReply, { text: "Went on." });
    await pelko.answer(
      await pelko.card({ id: notice.id, allowNote: true, draft: note }),
      "primary",
      {
        note,
      },
    );
    await pelko.card({ kind: "finished", title: "Went on." });
    const heard = model.requests.map(
      ({ messages }) => JSON.stringify(messages).split(note).length - 1,
    );
    expect(Math.max(...heard)).toBe(1);
    const { deck } = await pelko.state();
    expect(deck.filter((card) => `${card.body} ${card.draft ?? ""}`.includes(note))).toEqual([]);
  });

  test("a reply to a session that a program still drives is refused, to be sent there", async () => {
    const { home, model, pelko } = await connectClaude({ text: "Shall I push?" });
    const claude = new ClaudeSession(home);
    claude.say("Fix the build");

    const finished = await pelko.card({ kind: "finished", sessionId: claude.id });
    expect(finished).toMatchObject({
      primary: { label: "Done" },
      pelkoNote: expect.stringMatching(/own window/),
    });
    const { state } = await pelko.session({ id: claude.id });
    // Its only button sends nothing, so the words stay with the user, and the chat as it was.
    await expect(
      pelko.answer(finished, "reply", { note: "Yes, but to a branch." }),
    ).rejects.toThrow(
      "This button does not send your note. Send it another way, or clear it first.",
    );
    expect((await pelko.state()).deck).toEqual([finished]);
    await pelko.session({ id: claude.id, state });
    expect(model.requests).toHaveLength(1);
    expect(await claude.close()).toBe(0);
  });
});

describe("with the hook program alone", () => {
  test("a note on a card comes back when the agent runs the call before its hook hears", async () => {
    const home = new ScratchHome();
    const pelko = await Drive.start(home);
    const chat = new HookSession(home);
    const call = { tool_name: "Bash", tool_input: { command: "make" } };
    const hook = chat.request("Bash", call.tool_input);
    const card = await pelko.card({ kind: "permission" });

    await pelko.answer(card, "deny", { note: "Use the other branch." });
    await chat.send("PostToolUse", call);
    await hook.kill();
    const notice = await pelko.card({ title: "Your reply did not reach it." });
    expect(notice.body).toContain("What you wrote: “Use the other branch.”");
    expect(notice.body).toContain("answered in its own window");
  });

  test("an undone answer never reaches the hook, and its card goes with the hook", async () => {
    const home = new ScratchHome();
    const pelko = await Drive.start(home);
    const hook = new HookSession(home).request("Bash", { command: "rm -rf build" });
    const card = await pelko.card({ kind: "permission" });

    expect(await pelko.answer(card, "primary")).toMatchObject({ deck: [], canUndo: true });
    expect(await pelko.call("undo")).toMatchObject({ deck: [card], canUndo: false });
    expect(await pelko.answer(card, "skip")).toMatchObject({ deck: [], skipped: [card] });
    expect(await pelko.call("return_skipped")).toMatchObject({ deck: [card], skipped: [] });

    await hook.kill();
    expect((await hook.result).output).toBeNull();
    // The chat needed the user for that card alone, and its agent has said nothing since.
    await expect
      .poll(() => pelko.state())
      .toMatchObject({ deck: [], sessions: [{ state: "idle" }] });
  });

  // A Write of a big file brings all of it along; the hook and Pelko agree on what is too much.
  test("a request longer than Pelko takes lets the agent go on, and one just shorter is asked", async () => {
    const home = new ScratchHome();
    const pelko = await Drive.start(home);
    const session = new HookSession(home);
    const megabytes = (count: number) => "x".repeat(count << 20);
    const tooLong = session.request("Write", { file_path: "big", content: megabytes(17) });
    expect(await tooLong.result).toEqual(noDecision);
    expect((await pelko.state()).deck).toEqual([]);

    session.request("Write", { file_path: "fits", content: megabytes(15) });
    expect(await pelko.card({ kind: "permission" })).toMatchObject({
      title: expect.stringContaining("fits"),
    });
  });

  // Agents may ask at the same moment, each with a whole file to write, and Pelko takes one request
  // while it reads the others: a hook gives up on it only when it takes nothing for a while. The
  // hooks make their requests and Pelko parses them one after another, 450 MiB of computing in
  // all, which a sanitized tree does several times more slowly; what is checked stays the same.
  const allAskedWithin = 60_000 * treeSlowness;
  test(
    "thirty large requests sent together through the hook each get their card",
    async () => {
      const home = new ScratchHome();
      const pelko = await Drive.start(home);
      const content = "x".repeat(15 << 20);
      const hooks = Array.from({ length: 30 }, (_, index) =>
        new HookSession(home, `chat-${index}`).request("Write", {
          file_path: `file-${index}.txt`,
          content,
        }),
      );
      // One that gives up ends with nothing to say, and its agent asks in its own window.
      const firstEnded = Promise.race(
        hooks.map(async (hook, index) => `hook ${index}: ${JSON.stringify(await hook.result)}`),
      );
      const allAsked = until(
        "a card for each request",
        async () => {
          const { deck } = await pelko.state();
          return deck.filter((card) => card.kind === "permission").length === hooks.length;
        },
        { timeout: allAskedWithin },
      );
      expect(await Promise.race([allAsked.then(() => "each has its card"), firstEnded])).toBe(
        "each has its card",
      );
    },
    120_000 + allAskedWithin,
  );

  test("a request that nobody answers in time goes back to the agent", async () => {
    const home = new ScratchHome({ PELKO_CARD_TTL_SECS: "1" });
    const pelko = await Drive.start(home);
    expect(await new HookSession(home).request("Bash", {}).result).toEqual(noDecision);
    expect(await pelko.state()).toMatchObject({ deck: [], sessions: [{ state: "working" }] });
  });

  // An agent's tool input may hold text that was cut in the middle of a character.
  test.each([
    ["a byte that is not UTF-8", Buffer.from([0xff])],
    ["the escape of half a surrogate pair", Buffer.from("\\ud83d")],
  ])("a request with %s keeps its card until it is answered", async (_, cut) => {
    const home = new ScratchHome();
    const pelko = await Drive.start(home);
    const event = Buffer.concat([
      Buffer.from(
        `{"session_id":"chat-1","cwd":${JSON.stringify(home.project)},` +
          `"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"echo `,
      ),
      cut,
      Buffer.from('"}}'),
    ]);
    const hook = new Hook(home, event);
    const card = await pelko.card({ kind: "permission" });
    expect(card.detail).toMatchObject({ text: "echo \uFFFD" });
    await pelko.answer(card, "primary");
    // Past the undo window, long after the hook's patience for any other event.
    expect((await hook.result).output).toEqual({
      hookSpecificOutput: { hookEventName: "PermissionRequest", decision: { behavior: "allow" } },
    });
    await pelko.session({ id: "chat-1", state: "working" });
  });

  test("a finished card takes its reply after Pelko was killed and started again", async () => {
    const { home, chat, before, waiting } = await askedAtTheEndOfATurn();
    const { id } = await before.card({ allowNote: true });
    await until("the card on disk", () => home.readSaved().includes(id));
    await before.stop("SIGKILL");

    const after = await Drive.start(home);
    await after.answer(await after.card({ id, allowNote: true }), "primary");
    expect(await waiting.result).toMatchObject({ exitCode: 2 });
    expect(await answersToAskForReply(chat)).toEqual({
      "What is your reply?": "Yes, go ahead",
    });
  });

  test("a note on a denied request comes back as a notice after a kill in the undo window", async () => {
    const home = new ScratchHome();
    const before = await Drive.start(home);
    const chat = new HookSession(home);
    const hook = chat.request("Bash", { command: "rm -rf build" });
    const card = await before.card({ kind: "permission" });
    await before.answer(card, "deny", { note: "Keep the build." });
    await before.stop("SIGKILL");
    await hook.kill();

    const after = await Drive.start(home);
    expect(await after.card({ sessionId: chat.id })).toMatchObject({
      title: "Your reply did not reach it.",
      body: "Pelko closed before your reply was sent. What you wrote: “Keep the build.”",
    });
  });

  test("a note on a denied request that its stopped hook never read comes back after Pelko closes", async () => {
    const home = new ScratchHome();
    const before = await Drive.start(home);
    const chat = new HookSession(home);
    const hook = chat.request("Bash", { command: "rm -rf build" });
    const card = await before.card({ kind: "permission" });
    hook.pause();
    await before.answer(card, "deny", { note: "Keep the build." });
    // Once the undo window is over, the note is on its way, and on disk as such.
    await until(
      "the note on its way on disk",
      () =>
        home.readJson(".pelko/state.json").pendingDesktopReplies?.[chat.id]?.[0] ===
        "Keep the build.",
    );
    expect(await before.stop()).toBe(0);

    const after = await Drive.start(home);
    expect(await after.card({ sessionId: chat.id })).toMatchObject({
      title: "Pelko closed before it could confirm delivery.",
      body: "Check the chat before sending again. What you wrote: “Keep the build.”",
    });
  });

  test("a message for a working chat's next step comes back once after a kill, and not once its hook took it", async () => {
    for (const killedFirst of [true, false]) {
      const home = new ScratchHome();
      const before = await Drive.start(home);
      const chat = new HookSession(home);
      const tool = { tool_name: "Bash", tool_input: { command: "make" } };
      await chat.send("UserPromptSubmit", { prompt: "Build it" });
      await chat.send("PreToolUse", tool);
      await before.call("send_message", {
        sessionId: chat.id,
        text: "Use tabs",
        mode: "next_step",
      });
      if (!killedFirst) {
        // The next call is put to the user, and the message refuses it.
        const asked = await chat.send("PreToolUse", tool);
        expect(asked.output.hookSpecificOutput.permissionDecision).toBe("ask");
        const { output } = await chat.send("PermissionRequest", tool);
        expect(JSON.stringify(output)).toContain("Use tabs");
      }
      // On its way, it is on disk as such; once the hook wrote it to its agent, it is gone from there.
      const given = killedFirst ? 1 : 0;
      expect(await givenBackAfterKills(home, before, "Use tabs", killedFirst)).toEqual([
        given,
        given,
      ]);
    }
  });

  test("a reply that the agent had not yet asked for comes back as a notice after a kill", async () => {
    const { home, chat, before, waiting } = await askedAtTheEndOfATurn();
    await before.answer(await before.card({ allowNote: true }), "reply", { note: "To a branch." });
    expect(await waiting.result).toMatchObject({ exitCode: 2 });
    // The held answer is on disk with the same text before the reply waits for the agent.
    await until(
      "the waiting reply on disk",
      () =>
        home.readJson(".pelko/state.json").pendingDesktopReplies?.[chat.id]?.[0] === "To a branch.",
    );
    await before.stop("SIGKILL");

    // The agent was only woken to ask for it: it never left Pelko.
    const after = await Drive.start(home);
    expect(await after.card({ sessionId: chat.id })).toMatchObject({
      title: "Your reply did not reach it.",
      body: "Pelko closed before your reply was sent. What you wrote: “To a branch.”",
    });
  });
});
