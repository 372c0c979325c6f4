import { describe, expect, test } from "vitest";
import type { ThreadPage } from "../../../app/web/src/backend/records";
import {
  conversation,
  historyHolds,
  installCodex,
  needsApproval,
  showAppServerWhenFailed,
  userPrompts,
} from "../support/codex";
import { Drive } from "../support/drive";
import { ScratchHome } from "../support/home";
import { endProcessesIn } from "../support/leftovers";
import { type ModelRequest, type ScriptEntry, ScriptedModel, type Step } from "../support/model";
import { until } from "../support/wait";

interface Launch {
  prompt: string;
  permission?: string;
  /** Lays out the project before Codex starts. */
  prepare?: (home: ScratchHome) => void;
}

async function newCodexChat(launch: string | Launch, ...script: ScriptEntry[]) {
  const {
    prompt,
    permission = "read-only",
    prepare,
  } = typeof launch === "string" ? { prompt: launch } : launch;
  const home = new ScratchHome();
  const model = await ScriptedModel.start(...script);
  installCodex(home, model);
  showAppServerWhenFailed(home);
  prepare?.(home);
  const pelko = await Drive.start(home);
  await pelko.call("new_agent", { agent: "codex", cwd: home.project, prompt, permission });
  const sessionId = (await pelko.session({ agent: "codex" })).id;
  return { home, model, pelko, sessionId };
}

async function history(pelko: Drive, sessionId: string): Promise<string[]> {
  const page = await pelko.call<ThreadPage>("get_thread", { sessionId });
  return page.items.map(({ role, text }) => `${role}: ${text}`);
}

/** Whether the request tells the model how the command `cmd` that it asked for went. */
function hasRun(request: ModelRequest, cmd: string): boolean {
  const input = request.input ?? [];
  const calls = input.filter(
    (item) => item.type === "function_call" && JSON.parse(item.arguments).cmd === cmd,
  );
  return calls.some(({ call_id }) =>
    input.some((item) => item.type === "function_call_output" && item.call_id === call_id),
  );
}

/** A reply of the model that comes only when the test lets it. */
function delayed(step: Step) {
  let release!: () => void;
  const reply = new Promise<Step>((resolve) => (release = () => resolve(step)));
  return { entry: () => reply, release };
}

/** Codex gives up a request that fails at once, rather than try it again and again first. */
function triesOnce(home: ScratchHome): void {
  const config = home.read(".codex/config.toml");
  const once = "request_max_retries = 0\nstream_max_retries = 0\n";
  home.write(
    ".codex/config.toml",
    config.replace('wire_api = "responses"\n', (line) => line + once),
  );
}

describe("with the real Codex, started by Pelko", () => {
  test("approvals, the finished card, a reply, and the history that Codex wrote", async () => {
    // Pelko hands Codex the note beside the denial, and Codex may ask the model again before it
    // has taken the note in; then it asks once more in the same turn, or the note starts the next.
    const answer = (request: ModelRequest): Step => {
      const told = JSON.stringify(request.input);
      if (told.includes("Thank you")) return { text: "You are welcome." };
      return { text: told.includes("One is enough.") ? "I made one." : "Let me see." };
    };
    const { home, model, pelko, sessionId } = await newCodexChat(
      "Make two files",
      needsApproval("touch 'the first'"),
      needsApproval("touch second"),
      answer,
      answer,
      answer,
    );
    const first = await pelko.card({ kind: "permission", sessionId });
    expect(first).toMatchObject({
      title: "Run this command?",
      detail: { text: "touch 'the first'" },
    });
    await pelko.answer(first, "primary");
    const second = await pelko.card((card) => card.detail?.text === "touch second");
    await pelko.answer(second, "deny", { note: "One is enough." });

    const finished = await pelko.card({ kind: "finished", title: "I made one." });
    expect(home.exists("project/the first")).toBe(true);
    expect(home.exists("project/second")).toBe(false);
    await pelko.answer(finished, "reply", { note: "Thank you" });
    await pelko.card({ title: "You are welcome." });
    expect(conversation(model)).toContain("The user declined that and said: One is enough.");
    const commands = "activity: Ran a command, did not run a command";
    expect(await history(pelko, sessionId)).toContain(commands);

    await pelko.stop();
    const restarted = await Drive.start(home);
    expect(await history(restarted, sessionId)).toEqual(
      expect.arrayContaining([
        "user: Make two files",
        commands,
        "agent: I made one.",
        "user: Thank you",
        "agent: You are welcome.",
      ]),
    );
    expect(await restarted.call("search_sessions", { query: "two files" })).toMatchObject([
      { id: sessionId, agent: "codex", title: "Make two files" },
    ]);
  });

  test("a note with an allow joins the turn as the user's words", async () => {
    const { home, model, pelko, sessionId } = await newCodexChat(
      "Make a file",
      needsApproval("touch made"),
      { text: "Made it." },
    );
    await pelko.answer(await pelko.card({ kind: "permission", sessionId }), "session", {
      note: "Quote the names",
    });
    await pelko.card({ kind: "finished", title: "Made it." });
    expect(home.exists("project/made")).toBe(true);
    const said = "The user allowed this from Pelko and said: Quote the names";
    expect(conversation(model)).toContain(said);
    expect(await history(pelko, sessionId)).toContain(`user: ${said}`);
    await pelko.stop();
    const restarted = await Drive.start(home);
    expect(await history(restarted, sessionId)).toContain(`user: ${said}`);
  });

  // Codex writes a note steered into its turn down as the user's message, and shows it so, before
  // it asks its model with it: an app-server that is killed before the model answers leaves the
  // note in the thread, and the thread's next turn carries it.
  test("a denial's note that Codex wrote down before its app-server was killed reaches the model once", async () => {
    const note = "Not that one";
    // Codex may ask its model again before it has taken the note in, and asks once more with it:
    // the first request that holds the note is never answered, and the next turn's is.
    const neverAnswered = delayed({ text: "Never said." }).entry;
    let askedWithTheNote = 0;
    const reply = (request: ModelRequest): Step | Promise<Step> => {
      if (!JSON.stringify(request.input).includes(note)) return { text: "Not heard." };
      return askedWithTheNote++ === 0 ? neverAnswered() : { text: "Another way then." };
    };
    const { home, model, pelko, sessionId } = await newCodexChat(
      "Make a file",
      needsApproval("touch made"),
      reply,
      reply,
      reply,
    );
    await pelko.answer(await pelko.card({ kind: "permission", sessionId }), "deny", { note });
    await until("the model to be asked with the note", () => askedWithTheNote === 1);
    await until("Pelko to count the note as given", () => !home.readSaved().includes(note));
    await endProcessesIn(home.root, / app-server/);
    expect(userPrompts(home)).toContain(`The user declined that and said: ${note}`);
    await pelko.session((chat) => chat.id === sessionId && chat.state !== "working");

    await pelko.call("send_message", { sessionId, text: "Go on", mode: "next_step" });
    await pelko.card({ kind: "finished", title: "Another way then." });
    expect(conversation(model).split(note)).toHaveLength(2);
    const { deck } = await pelko.state();
    expect(deck.filter((card) => `${card.body} ${card.draft}`.includes(note))).toEqual([]);
  });

  // Pelko knows these for its own, and so tells them from what the user types in Codex.
  test("what Pelko hands a turn, Codex writes down word for word as the user's prompt", async () => {
    const making = delayed({ text: "Made two." });
    const summing = delayed({ text: "Never said." });
    let interrupted = false;
    // A note that reaches Codex while its model is answering makes Codex drop that answer and ask
    // again with the note, as on a busy machine the deny's note may: so the model answers by what
    // it is told, not by its place in the script.
    const reply = (request: ModelRequest): Step | Promise<Step> => {
      if (interrupted) return { text: "Done." };
      if (JSON.stringify(request.input).includes("Then sum up")) return summing.entry();
      return hasRun(request, "touch two") ? making.entry() : needsApproval("touch two");
    };
    const { home, model, pelko, sessionId } = await newCodexChat(
      "Make files",
      needsApproval("touch one"),
      ...Array<ScriptEntry>(8).fill(reply),
    );
    await pelko.answer(await pelko.card({ kind: "permission", sessionId }), "deny", {
      note: "Not that one",
    });
    const second = await pelko.card((card) => card.detail?.text === "touch two");
    await pelko.answer(second, "primary", { note: "Quote the names" });
    await until("the turn's last request", () =>
      model.requests.some((request) => hasRun(request, "touch two")),
    );
    await pelko.call("follow_up", {
      sessionId,
      action: { kind: "add", text: "Then sum up", timing: "when_finished" },
    });
    making.release();
    await until("the follow-up's turn", () =>
      JSON.stringify(model.requests.at(-1)?.input).includes("Then sum up"),
    );
    interrupted = true;
    for (const text of ["One", "Two"]) {
      await pelko.call("send_message", { sessionId, text, mode: "interrupt" });
    }
    // The two interrupting messages are one turn when both reach Pelko before the turn that they
    // interrupt has ended. On a busy machine that turn can end, and the first message's own turn
    // begin, before the second arrives: the second then interrupts that turn, also while Codex is
    // still starting it, or follows it where it has ended already, as a turn of its own. Either way
    // each message reaches Codex once, word for word.
    const interrupting = [["One\n\nTwo"], ["One", "Two"]];
    const given = () => userPrompts(home).slice(4);
    await until("the interrupting messages in Codex's prompts", () =>
      interrupting.some((prompts) => JSON.stringify(prompts) === JSON.stringify(given())),
    );
    await until("the model asked with the second message", () =>
      JSON.stringify(model.requests.at(-1)?.input).includes("Two"),
    );
    await pelko.session({ id: sessionId, state: "finished" });
    await pelko.card({ kind: "finished", title: "Done." });
    expect(userPrompts(home)).toEqual([
      "Make files",
      "The user declined that and said: Not that one",
      "The user allowed this from Pelko and said: Quote the names",
      "Then sum up",
      ...given(),
    ]);
    expect(interrupting).toContainEqual(given());
    summing.release();
  });

  test("a file change and a question become cards", async () => {
    const patch = "*** Begin Patch\n*** Add File: notes.txt\n+hello\n*** End Patch";
    const options = ["Red", "Blue"].map((label) => ({ label, description: label }));
    const { home, model, pelko } = await newCodexChat(
      "Take notes",
      { tool: "exec_command", input: { cmd: `apply_patch <<'EOF'\n${patch}\nEOF` } },
      {
        tool: "request_user_input",
        input: {
          questions: [{ id: "colour", header: "Colour", question: "Which colour?", options }],
        },
      },
      { text: "Noted." },
    );
    const change = await pelko.card({ title: "Apply these file changes?" });
    expect(change.edits).toMatchObject([{ path: expect.stringContaining("notes.txt"), added: 1 }]);
    await pelko.answer(change, "primary");
    const question = await pelko.card({ kind: "question", title: "Which colour?" });
    await pelko.answer(question, "primary", { optionIds: [question.options![1]!.id] });

    await pelko.card({ title: "Noted." });
    expect(home.read("project/notes.txt")).toBe("hello\n");
    expect(model.requests.at(-1)?.input?.at(-1)?.output).toContain("Blue");
  });

  test("a declined file change reads as not done, also once the history is Codex's", async () => {
    const patch = "*** Begin Patch\n*** Add File: notes.txt\n+hello\n*** End Patch";
    const { home, pelko, sessionId } = await newCodexChat(
      "Take notes",
      { tool: "exec_command", input: { cmd: `apply_patch <<'EOF'\n${patch}\nEOF` } },
      { text: "Left it." },
    );
    await pelko.answer(await pelko.card({ title: "Apply these file changes?" }), "deny");
    await pelko.card({ kind: "finished", title: "Left it." });
    expect(home.exists("project/notes.txt")).toBe(false);
    const edit = "activity: Did not edit a file";
    expect(await history(pelko, sessionId)).toContain(edit);

    await pelko.stop();
    const restarted = await Drive.start(home);
    expect(await history(restarted, sessionId)).toEqual([
      "user: Take notes",
      edit,
      "agent: Left it.",
    ]);
  });

  test("a command that failed reads as run, also once the history is Codex's", async () => {
    const { home, pelko, sessionId } = await newCodexChat(
      "Check",
      { tool: "exec_command", input: { cmd: "false" } },
      { text: "It failed." },
    );
    await pelko.card({ kind: "finished", title: "It failed." });
    const ran = expect.objectContaining({ text: "Ran a command", detail: ["Ran false"] });
    const live = await pelko.call<ThreadPage>("get_thread", { sessionId });
    expect(live.items).toContainEqual(ran);

    await pelko.stop();
    const restarted = await Drive.start(home);
    const history = await restarted.call<ThreadPage>("get_thread", { sessionId });
    expect(history.items).toContainEqual(ran);
  });

  // Without a sandbox Codex tries a patch once, and its error names the file that it could not
  // write. In a sandbox it tries again once the user has approved, and its error then names a file
  // that the first try edited, so that the records no longer tell which files changed.
  test.each([
    {
      permission: "full-access",
      restarted: ["Did not edit missing.txt", "Did not edit second", "Edited notes.txt"],
    },
    {
      permission: "read-only",
      approved: true,
      restarted: [
        "Did not edit missing.txt",
        "May have edited notes.txt",
        "May have edited second",
      ],
    },
  ])(
    "a patch that went in part, and one that Codex refused, say what became of their files ($permission)",
    async ({ permission, approved, restarted }) => {
      const patch = (body: string) => {
        const text = `*** Begin Patch\n${body}*** End Patch`;
        return { tool: "exec_command", input: { cmd: `apply_patch <<'EOF'\n${text}\nEOF` } };
      };
      const { home, pelko, sessionId } = await newCodexChat(
        {
          prompt: "Take notes",
          permission,
          prepare: (home) => {
            home.write("project/notes.txt", "old\n");
            home.write("project/second/kept", "");
          },
        },
        {
          calls: [
            patch("*** Update File: notes.txt\n@@\n-old\n+new\n*** Add File: second\n+x\n"),
            patch("*** Update File: missing.txt\n@@\n-a\n+b\n"),
          ],
        },
        { text: "Took some." },
      );
      if (approved) {
        await pelko.answer(await pelko.card({ title: "Apply these file changes?" }), "primary");
      }
      await pelko.card({ kind: "finished", title: "Took some." });
      expect(home.read("project/notes.txt")).toBe("new\n");
      const edits = async (drive: Drive) => {
        const page = await drive.call<ThreadPage>("get_thread", { sessionId });
        return page.items.filter(({ role }) => role === "activity");
      };
      // Live, Codex tells only that the patch failed, and nothing of the one it refused.
      expect(await edits(pelko)).toEqual([
        expect.objectContaining({
          text: "May have edited 2 files",
          detail: ["May have edited notes.txt", "May have edited second"],
        }),
      ]);

      await pelko.stop();
      const history = await edits(await Drive.start(home));
      expect(history).toHaveLength(1);
      expect(history[0]?.detail?.toSorted()).toEqual(restarted);
    },
  );

  // Codex hands the answer to its model only at the turn's next step, as the output of the call
  // that asked; a message that interrupts the turn before then has Codex write the call down as
  // aborted.
  test("an answer that a message overtakes in its undo window reaches the model once", async () => {
    const note = "After the river";
    const options = ["Short", "Long"].map((label) => ({ label, description: label }));
    const brain = (request: ModelRequest): Step => {
      const told = JSON.stringify(request.input);
      if (told.includes("Stop there")) return { text: "Named." };
      if (request.input?.at(-1)?.type === "function_call_output") return { text: "Thanks." };
      return {
        tool: "request_user_input",
        input: { questions: [{ id: "name", header: "Name", question: "Which name?", options }] },
      };
    };
    const { model, pelko, sessionId } = await newCodexChat("Name it", brain, brain, brain);
    const question = await pelko.card({ kind: "question", title: "Which name?" });
    await pelko.answer(question, "primary", { note });
    await pelko.call("send_message", { sessionId, text: "Stop there", mode: "interrupt" });

    await pelko.card({ kind: "finished", title: "Named." });
    expect(conversation(model).split(note)).toHaveLength(2);
    const { deck } = await pelko.state();
    expect(deck.filter((card) => `${card.body} ${card.draft}`.includes(note))).toEqual([]);
  });

  // Codex writes an answer down as the output of the call that asked, and asks its model with it,
  // before any step of the turn tells Pelko so. A Pelko that quits or is killed meanwhile reads
  // what Codex wrote down: the answer was delivered, and comes back on no notice.
  test.each([
    { ending: "quits", end: (pelko: Drive) => pelko.stop() },
    { ending: "is killed", end: (pelko: Drive) => pelko.stop("SIGKILL") },
  ])(
    "an answer that Codex wrote down as Pelko $ending reaches the model once, with no notice",
    async ({ end }) => {
      const note = "After the river";
      const options = ["Short", "Long"].map((label) => ({ label, description: label }));
      const thanks = delayed({ text: "Thanks." });
      const { home, model, pelko } = await newCodexChat(
        "Name it",
        {
          tool: "request_user_input",
          input: { questions: [{ id: "name", header: "Name", question: "Which name?", options }] },
        },
        thanks.entry,
      );
      const question = await pelko.card({ kind: "question", title: "Which name?" });
      await pelko.answer(question, "primary", { note });
      await until("the model asked with the answer", () => model.requests.length === 2);
      await until("Codex's history with the answer", () => historyHolds(home, note));
      // Pelko has not heard yet that Codex handed the answer on.
      const onItsWay = () =>
        JSON.stringify(home.readJson(".pelko/state.json").pendingDesktopReplies);
      await until("the answer on its way in the state file", () => onItsWay()?.includes(note));

      await end(pelko);
      thanks.release();
      const { deck } = await (await Drive.start(home)).state();
      expect(deck.filter((card) => `${card.body} ${card.draft}`.includes(note))).toEqual([]);
      const told = model.requests.filter((request) => JSON.stringify(request.input).includes(note));
      expect(told).toHaveLength(1);
    },
  );

  // Codex keeps a steer in memory until the turn's next step. A request that fails on its way has
  // it go on with the steer in the same turn; a turn that fails, as at the account's usage limit,
  // writes the steer down as the user's before it ends. Either way it has it once.
  test.each([
    {
      failure: "a connection that breaks",
      fails: () => Promise.reject(new Error("The connection broke.")),
      deck: ["Thought harder."],
    },
    {
      failure: "the usage limit",
      fails: (): Step => ({
        status: 429,
        error: { message: "Limit.", type: "usage_limit_reached", code: "usage_limit_reached" },
      }),
      deck: ["Codex could not finish that turn."],
    },
  ])(
    "a note steered into a turn whose request fails reaches Codex once ($failure)",
    async ({ fails, deck }) => {
      let fail!: () => void;
      const failing = new Promise<void>((resolve) => (fail = resolve));
      const { home, pelko, model, sessionId } = await newCodexChat(
        { prompt: "Think", prepare: triesOnce },
        () => failing.then(fails),
        { text: "Thought harder." },
      );
      await until("the first request", () => model.requests.length === 1);
      await pelko.call("send_message", { sessionId, text: "Think harder", mode: "next_step" });
      // Codex has taken the steer once the turn can be interrupted again.
      await pelko.session((chat) => chat.id === sessionId && !!chat.followUps?.canInterrupt);
      fail();
      await pelko.session({ id: sessionId, state: "finished" });
      expect((await pelko.state()).deck.map(({ title }) => title)).toEqual(deck);
      await expect.poll(() => userPrompts(home)).toEqual(["Think", "Think harder"]);
      expect(await history(pelko, sessionId)).toContain("user: Think harder");
    },
  );

  test("a note is steered in, a follow-up runs next, and a stop ends the turn", async () => {
    const thinking = delayed({ text: "First thought." });
    const { model, pelko, sessionId } = await newCodexChat(
      "Think",
      thinking.entry,
      { text: "Second thought." },
      delayed({ text: "Never said." }).entry,
      { text: "Back again." },
    );
    await until("the first request", () => model.requests.length === 1);
    await pelko.call("send_message", { sessionId, text: "Think harder", mode: "next_step" });
    await pelko.call("follow_up", {
      sessionId,
      action: { kind: "add", text: "Then sum up", timing: "when_finished" },
    });
    thinking.release();
    await until("the follow-up's turn", () => model.requests.length === 3);
    expect(conversation(model)).toMatch(/Think harder.*Second thought.*Then sum up/);

    await pelko.call("stop_session", { sessionId });
    await pelko.session({ id: sessionId, state: "idle", canStop: false });
    expect((await pelko.state()).deck).toEqual([]);

    await pelko.call("send_message", { sessionId, text: "Go on", mode: "next_step" });
    await pelko.card({ title: "Back again." });
  });
});
