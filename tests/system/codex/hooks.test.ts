import { describe, expect, test } from "vitest";
import type { ThreadPage } from "../../../app/web/src/backend/records";
import {
  codexExec,
  codexOwnProgram,
  conversation,
  historyHolds,
  installCodex,
  needsApproval,
} from "../support/codex";
import { Drive, givenBackAfterKills } from "../support/drive";
import { ScratchHome } from "../support/home";
import { processesIn } from "../support/leftovers";
import { type ScriptEntry, ScriptedModel } from "../support/model";
import { Orphan } from "../support/orphan";
import { cardFor, pairedComputer } from "../support/remote/computer";
import type { Deck } from "../support/remote/phone";
import { until } from "../support/wait";

const usersHooks = `{"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "true"}]}]}}`;

async function connectCodex(...script: ScriptEntry[]) {
  const home = new ScratchHome();
  const model = await ScriptedModel.start(...script);
  installCodex(home, model);
  home.write(".codex/hooks.json", usersHooks);
  const usersConfig = home.read(".codex/config.toml");
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["codex"] });
  return { home, model, pelko, usersConfig };
}

/** A note denied a call comes back on a notice, as the `codex exec` that asked is killed. */
async function noteBackFromKilledCodex() {
  const { home, model, pelko } = await connectCodex(needsApproval("touch denied"));
  const run = codexExec(home, "Make a file", ["-c", 'approval_policy="on-request"']);
  const card = await pelko.card((card) => card.detail?.text === "touch denied");
  await pelko.answer(card, "deny", { note: "Not that one." });
  await run.kill();
  const notice = await pelko.card(
    ({ sessionId, body }) => sessionId === card.sessionId && !!body?.includes("Not that one."),
  );
  await pelko.session({ id: card.sessionId, state: "idle" });
  return { home, model, pelko, card, notice };
}

/**
 * A `codex exec` whose answer was lost to a kill of Pelko's works on, and is killed itself while it
 * waits for the model, before any hook of it has spoken to the Pelko that started again: killed
 * before it asked, its next request would be a resumed turn's. The model then follows `script`.
 */
async function killedBeforePelkoLooked(...script: ScriptEntry[]) {
  let workingOn = () => {};
  const worksOn = new Promise<void>((resolve) => (workingOn = resolve));
  const { home, model, pelko } = await connectCodex(
    needsApproval("touch asked"),
    () => {
      workingOn();
      return new Promise<never>(() => {});
    },
    ...script,
  );
  const run = codexExec(home, "Make a file", ["-c", 'approval_policy="on-request"']);
  const card = await pelko.card((card) => card.detail?.text === "touch asked");
  await pelko.answer(card, "primary", { note: "Quietly" });
  await pelko.stop("SIGKILL");

  const restarted = await Drive.start(home);
  const notice = await restarted.card(({ body }) => !!body?.includes("Quietly"));
  await restarted.session({ id: card.sessionId, state: "working" });
  await worksOn;
  await run.kill();
  return { home, model, restarted, card, notice };
}

describe("with the real Codex, started outside Pelko", () => {
  test("it trusts the hooks, and a reply to its finished card resumes its thread", async () => {
    const { home, model, pelko, usersConfig } = await connectCodex(
      { text: "The build is green." },
      { text: "Shipped." },
    );
    expect(await codexExec(home, "Check the build").exited).toBe(0);
    // Saved before its hook let Codex go, the card would outlive a crash of Pelko's now.
    expect(home.readSaved()).toContain("The build is green.");
    const finished = await pelko.card({ kind: "finished" });
    expect(finished).toMatchObject({
      title: "The build is green.",
      agent: "codex",
      sessionTitle: "Check the build",
    });

    await pelko.answer(finished, "reply", { note: "Then ship it" });
    await pelko.card({ title: "Shipped.", sessionId: finished.sessionId });
    expect(conversation(model)).toMatch(/Check the build.*The build is green.*Then ship it/);

    await pelko.call("disconnect", { agents: ["codex"] });
    expect(home.read(".codex/hooks.json")).toBe(usersHooks);
    expect(home.read(".codex/config.toml")).toBe(usersConfig);
  });

  test("a message written behind a reply to its finished card goes with the turn that resumes its thread", async () => {
    const { home, model, pelko } = await connectCodex(
      { text: "Shall I go on?" },
      { text: "Went on." },
    );
    expect(await codexExec(home, "Check the build").exited).toBe(0);
    const finished = await pelko.card({ kind: "finished", title: "Shall I go on?" });
    expect(finished.primary.send).toBeTruthy();

    // Inside the undo window of the reply.
    await pelko.answer(finished, "primary");
    await pelko.call("send_message", {
      sessionId: finished.sessionId,
      text: "Only the tests",
      mode: "next_step",
    });
    await pelko.card({ title: "Went on.", sessionId: finished.sessionId });
    const said = conversation(model);
    const reply = said.indexOf(finished.primary.send!);
    expect(reply).toBeGreaterThan(said.indexOf("Shall I go on?"));
    expect(said.indexOf("Only the tests")).toBeGreaterThan(reply);
    expect(said.split("Only the tests").length - 1).toBe(1);
    expect(
      (await pelko.state()).deck.filter((card) => card.body?.includes("Only the tests")),
    ).toEqual([]);
  });

  test("its requests wait for their cards", async () => {
    const { home, model, pelko } = await connectCodex(
      needsApproval("touch allowed"),
      needsApproval("touch denied"),
      { text: "I made one." },
    );
    const run = codexExec(home, "Make two files", ["-c", 'approval_policy="on-request"']);

    const first = await pelko.card((card) => card.detail?.text === "touch allowed");
    // The hook allows a call once only; a wider allow, which the card does not offer, is refused.
    await expect(pelko.answer(first, "session", { note: "Quietly" })).rejects.toThrow(
      "This answer does not fit this card. Change it and send it again.",
    );
    // The hook's allow has no room for a note: the hook of the call's result carries it.
    await pelko.answer(first, "primary", { note: "Quietly" });
    const second = await pelko.card((card) => card.detail?.text === "touch denied");
    const allowed = "The user allowed this from Pelko and said: Quietly";
    expect(conversation(model)).toContain(allowed);
    await pelko.answer(second, "deny", { note: "One is enough." });

    expect(await run.exited).toBe(0);
    expect(home.exists("project/allowed")).toBe(true);
    expect(home.exists("project/denied")).toBe(false);
    expect(conversation(model)).toContain("One is enough.");
    const { items } = await pelko.call<ThreadPage>("get_thread", { sessionId: first.sessionId });
    expect(items).toContainEqual(expect.objectContaining({ role: "user", text: allowed }));
    // Delivered, it is nowhere on its way and on no notice.
    expect(home.readSaved()).not.toContain("Quietly");
    expect((await pelko.state()).deck.filter((card) => card.body?.includes("Quietly"))).toEqual([]);
  });

  test("a chat whose Codex ends after its request was answered does not stay at work", async () => {
    const { home, pelko } = await connectCodex(
      needsApproval("touch allowed"),
      // The model keeps Codex at work until it is ended.
      () => new Promise<never>(() => {}),
    );
    const run = codexExec(home, "Make a file", ["-c", 'approval_policy="on-request"']);
    const card = await pelko.card((card) => card.detail?.text === "touch allowed");
    await pelko.answer(card, "primary");
    await expect.poll(() => home.exists("project/allowed")).toBe(true);
    await pelko.session({ id: card.sessionId, state: "working" });

    await run.kill();
    await pelko.session({ id: card.sessionId, state: "idle" });
  });

  test("a note written with an allow comes back once when Codex is killed before the call's result", async () => {
    const command = "touch started; sleep 120";
    const { home, model, pelko } = await connectCodex(needsApproval(command), {
      text: "The script has run out.",
    });
    const run = codexExec(home, "Make a file", ["-c", 'approval_policy="on-request"']);
    const card = await pelko.card((card) => card.detail?.text === command);
    await pelko.answer(card, "primary", { note: "Quietly" });
    await expect.poll(() => home.exists("project/started")).toBe(true);
    // Saved as words on their way while the call runs.
    expect(home.readSaved()).toContain("Quietly");

    await run.kill();
    const notice = await pelko.card(({ body }) => !!body?.includes("Quietly"));
    expect(notice.body).toContain("The session ended before it picked up your reply.");
    expect(JSON.stringify(model.requests)).not.toContain("Quietly");
    expect(await givenBackAfterKills(home, pelko, "Quietly", false)).toEqual([1, 1]);
  });

  test("a Codex killed inside the undo window gives the note back and does not stay at work", async () => {
    // With its hooks, or alone: at once, or at the end of the window, when its hook, which looks
    // for it each second, has yet to see it go as the answer comes.
    for (const [alone, killedAfterMs] of [
      [false, 0],
      [true, 4_950],
      [false, 4_950],
    ] as const) {
      const { home, model, pelko } = await connectCodex(needsApproval("touch denied"), {
        text: "Not made.",
      });
      const run = codexExec(home, "Make a file", ["-c", 'approval_policy="on-request"']);
      const card = await pelko.card((card) => card.detail?.text === "touch denied");
      await pelko.answer(card, "deny", { note: "Not that one." });
      await new Promise((resolve) => setTimeout(resolve, killedAfterMs));
      if (alone) run.signal("SIGKILL", codexOwnProgram());
      else await run.kill();
      await run.exited;

      const when = `${alone ? "Codex alone" : "Codex with its hooks"} killed ${killedAfterMs} ms after the answer`;
      const notices = async () =>
        (await pelko.state()).deck.filter(({ body }) => body?.includes("Not that one.")).length;
      // Late, the answer may have gone before the kill, and Codex taken it: to the model, or, killed
      // before it could ask the model again, into its own history, which its resumed thread sends.
      const tookIt = () =>
        conversation(model).includes("Not that one.") || historyHolds(home, "Not that one.");
      await until(`the note to come back or reach Codex, ${when}`, async () =>
        tookIt() ? true : (await notices()) > 0,
      );
      await pelko.session({ id: card.sessionId, state: "idle" });
      expect((await notices()) + +tookIt(), when).toBe(1);
      // Its process ended, and the notice says so.
      for (const { body } of (await pelko.state()).deck) {
        if (body?.includes("Not that one."))
          expect(body, when).toMatch(/^The session ended before/);
      }
      // Read back from Codex's own files, the turn that its killed run began is over too.
      expect(await pelko.stop()).toBe(0);
      const restarted = await Drive.start(home);
      const chat = (await restarted.state()).sessions.find(({ id }) => id === card.sessionId);
      expect(chat?.state ?? "gone").not.toBe("working");
    }
  });

  test("a note with a quote, a backslash and a line break that a killed Codex took is not given back, and one that it did not take is", async () => {
    // Codex writes a refusal's message into the result of a refused command quoted twice, each
    // quoting escaping the note's quotes, backslashes and line breaks once more, and gives a
    // refused patch the message alone as its result.
    const note = 'Write "hello" to C:\\temp\\out\nand stop there.';
    const patch = "*** Begin Patch\n*** Add File: /etc/pelko-denied.txt\n+hello\n*** End Patch";
    const calls = {
      command: needsApproval("touch denied"),
      patch: { tool: "exec_command", input: { cmd: `apply_patch <<'EOF'\n${patch}\nEOF` } },
    };
    for (const [[call, step], took] of Object.entries(calls).flatMap((entry) =>
      [true, false].map((took) => [entry, took] as const),
    )) {
      let heard = () => {};
      const asked = new Promise<void>((resolve) => (heard = resolve));
      const { home, model, pelko } = await connectCodex(step, () => {
        heard();
        return new Promise<never>(() => {});
      });
      const run = codexExec(home, "Make a file", ["-c", 'approval_policy="on-request"']);
      const card = await pelko.card({ kind: "permission" });
      // Stopped, Codex takes nothing that its hook hands it.
      if (!took) run.signal("SIGSTOP", codexOwnProgram());
      await pelko.answer(card, "deny", { note });
      if (took) {
        await asked;
        await until("Codex to keep the refusal in its history", () => historyHolds(home, note));
      } else {
        await until("the hook to hand Codex the refusal", () =>
          [...processesIn(home.root).values()].every((command) => !command.includes("pelko-hook")),
        );
      }
      await run.kill();

      const notices = async () =>
        (await pelko.state()).deck.filter(({ body }) => body?.includes(note));
      // Given back, it is on a notice; delivered, it is on its way no more.
      await until(
        `the note to be settled, ${took ? "taken" : "not taken"}`,
        async () => (await notices()).length > 0 || !home.readSaved().includes("and stop there."),
      );
      await pelko.session({ id: card.sessionId, state: "idle" });
      const when = `${call}, taken: ${took}`;
      expect(conversation(model).includes("and stop there."), when).toBe(took);
      const bodies = (await notices()).map(({ body }) => body);
      if (took) expect(bodies, when).toEqual([]);
      else expect(bodies, when).toEqual([expect.stringMatching(/^The session ended before/)]);
    }
  });

  test("a notice that gives a note back stays through the thread's next turns, resumed or replied to", async () => {
    const { home, model, pelko, card, notice } = await noteBackFromKilledCodex();

    /** The notice is where it was, word for word, beside the card of the turn that `said`. */
    const stays = async (said: string) => {
      const finished = await pelko.card({ kind: "finished", title: said });
      const { deck } = await pelko.state();
      const chats = deck.filter(({ sessionId }) => sessionId === card.sessionId);
      expect(chats.map(({ id }) => id)).toEqual([notice.id, finished.id]);
      expect(chats[0]).toMatchObject({ title: notice.title, body: notice.body });
      expect(home.read(".pelko/state.json")).toContain("Not that one.");
      return finished;
    };

    model.will({ text: "Hello." });
    const resumed = codexExec(home, "Say hello", ["resume", card.sessionId!]);
    expect(await resumed.exited).toBe(0);
    const finished = await stays("Hello.");

    model.will({ text: "Went on." });
    await pelko.answer(finished, "reply", { note: "Go on" });
    await stays("Went on.");
    expect(conversation(model)).toContain("Go on");
  });

  test("a reply on the notice of a killed Codex resumes its thread, rather than wait for a run that never comes", async () => {
    const { model, pelko, card, notice } = await noteBackFromKilledCodex();

    model.will({ text: "Tried again." });
    await pelko.answer(notice, "primary", { note: "Try the other folder." });
    await pelko.card({ kind: "finished", title: "Tried again.", sessionId: card.sessionId });
    expect(conversation(model)).toContain("Try the other folder.");
    await pelko.session({ id: card.sessionId, state: "finished" });
    const { deck } = await pelko.state();
    expect(deck.filter(({ body }) => body?.includes("Not that one."))).toEqual([]);
  });

  // Killed as it waited, inside the undo window of a deny with a note, or at work on the call that
  // an allow with a note let it run, before the call's result.
  test.each([
    {
      at: "as it waited",
      command: "touch denied",
      action: "deny",
      reason: "The session ended before your answer reached it.",
    },
    {
      at: "at work",
      command: "touch started; sleep 120",
      action: "primary",
      reason: "The session ended before it picked up your reply.",
    },
  ])(
    "on the phone, a codex exec killed $at shows at rest with its notice, and a reply there resumes its thread",
    async ({ at, command, action, reason }) => {
      const model = await ScriptedModel.start(needsApproval(command));
      const { computer, phone } = await pairedComputer();
      installCodex(computer.home, model);
      await computer.call("connect", { agents: ["codex"] });
      const run = codexExec(computer.home, "Make a file", ["-c", 'approval_policy="on-request"']);
      const card = await cardFor(phone, command);
      const chat = (deck: Deck) => deck.sessions.find(({ id }) => id === card.sessionId);
      await phone.deckWhere((deck) => chat(deck)?.state === "needs_you");

      const answered = await phone.answer(
        { cardId: card.id, action, note: "Not that one." },
        { revision: card.revision },
      );
      expect(answered.applied).toBe(true);
      if (at === "at work") {
        await expect.poll(() => computer.home.exists("project/started")).toBe(true);
        await phone.deckWhere((deck) => chat(deck)?.state === "working");
      }
      await run.kill();
      await run.exited;
      const noticeOf = (deck: Deck) =>
        deck.deck.find(
          ({ sessionId, body }) => sessionId === card.sessionId && body?.includes("Not that one."),
        );
      const atRest = await phone.deckWhere(
        (deck) => noticeOf(deck) && chat(deck)?.state === "idle",
      );
      const notice = noticeOf(atRest)!;
      expect(notice).toMatchObject({ title: "Your reply did not reach it." });
      expect(notice.body).toContain(reason);
      expect(atRest.deck.filter(({ sessionId }) => sessionId === card.sessionId)).toEqual([notice]);

      model.will({ text: "Tried again." });
      const replied = await phone.answer(
        { cardId: notice.id, action: "primary", note: "Try the other folder." },
        { revision: notice.revision },
      );
      expect(replied.applied).toBe(true);
      const done = await phone.deckWhere(
        (deck) =>
          deck.deck.some(
            ({ sessionId, title }) => sessionId === card.sessionId && title === "Tried again.",
          ) && chat(deck)?.state === "finished",
      );
      expect(noticeOf(done)).toBeUndefined();
      expect(conversation(model).split("Try the other folder.").length - 1).toBe(1);
      expect(conversation(model)).not.toContain("Not that one.");
      // Nothing runs the chat any more, and Pelko's own window says so too.
      await computer.pelko.session({ id: card.sessionId, state: "finished" });
    },
  );

  test("a reply on a notice while a codex exec of its thread runs goes on once that run has ended", async () => {
    const { home, model, pelko, card, notice } = await noteBackFromKilledCodex();
    let go = () => {};
    const asked = new Promise<void>((resolve) => (go = resolve));
    model.will(
      async () => {
        await asked;
        return { text: "Hello." };
      },
      { text: "Tried again." },
    );
    const resumed = codexExec(home, "Say hello", ["resume", card.sessionId!]);
    await pelko.session({ id: card.sessionId, state: "working" });
    await pelko.answer(notice, "primary", { note: "Try the other folder." });
    go();
    // The run takes no message from Codex's queue: Pelko resumes the thread once it has ended.
    expect(await resumed.exited).toBe(0);
    await pelko.card({ kind: "finished", title: "Tried again.", sessionId: card.sessionId });
    expect(conversation(model).split("Try the other folder.").length - 1).toBe(1);
  });

  test("after Pelko starts again, a reply to an ended codex exec resumes its thread once", async () => {
    // The run finished its turn, or was killed with a note given back; Pelko quit or was killed.
    for (const [run, signal] of [
      ["finished", undefined],
      ["finished", "SIGKILL"],
      ["killed", undefined],
      ["killed", "SIGKILL"],
    ] as const) {
      const ended =
        run === "finished"
          ? await (async () => {
              const codex = await connectCodex({ text: "Shall I go on?" });
              expect(await codexExec(codex.home, "Make a file").exited).toBe(0);
              return { ...codex, card: await codex.pelko.card({ title: "Shall I go on?" }) };
            })()
          : await (async () => {
              const { notice, ...codex } = await noteBackFromKilledCodex();
              return { ...codex, card: notice };
            })();
      const { home, model, card } = ended;
      expect(await ended.pelko.stop(signal)).toBe(signal ? null : 0);

      const pelko = await Drive.start(home);
      const shown = await pelko.card({ id: card.id });
      model.will({ text: "Went on." });
      await pelko.answer(shown, "primary", { note: "Go on" });
      await pelko.card({ kind: "finished", title: "Went on.", sessionId: card.sessionId });
      expect(conversation(model).split("Go on").length - 1, `${run}, ${signal}`).toBe(1);
      await pelko.session({ id: card.sessionId!, state: "finished" });
      await pelko.stop();
    }
  });

  test("a reply to a codex exec killed before Pelko looked at its thread again resumes the thread", async () => {
    const { model, restarted, card, notice } = await killedBeforePelkoLooked({
      text: "Tried again.",
    });
    await restarted.answer(notice, "primary", { note: "Try again" });
    await restarted.card({ kind: "finished", title: "Tried again.", sessionId: card.sessionId });
    expect(conversation(model).split("Try again").length - 1).toBe(1);
  });

  test("a reply to a codex exec whose thread was deleted in Codex comes back saying why, and the chat rests", async () => {
    const { home, model, restarted, card, notice } = await killedBeforePelkoLooked();
    // The user deletes the thread in Codex, which then lists it no more.
    const deletion = new Orphan(home.path("bin/codex"), ["delete", "--force", card.sessionId!], {
      env: home.env,
      cwd: home.project,
    });
    deletion.stdin.end();
    expect(await deletion.finished, deletion.stdout + deletion.stderr).toBe(0);

    const asked = model.requests.length;
    await restarted.answer(notice, "primary", { note: "Try again" });
    const back = await restarted.card(
      ({ sessionId, body }) => sessionId === card.sessionId && !!body?.includes("Try again"),
    );
    expect(back.title).toBe("Codex could not start that.");
    expect(back.body).toBe(
      `no rollout found for thread id ${card.sessionId} Your message was not sent. What you wrote: “Try again”`,
    );
    await restarted.session({ id: card.sessionId, state: "finished" });
    expect(model.requests.length).toBe(asked);
  });

  test("a reply on the notice of a Codex killed while a message waited for its next step resumes its thread", async () => {
    let go = () => {};
    const asked = new Promise<void>((resolve) => (go = resolve));
    const { home, model, pelko } = await connectCodex(async () => {
      await asked;
      return { tool: "exec_command", input: { cmd: "true" } };
    });
    const run = codexExec(home, "Tidy up");
    const { id } = await pelko.session({ state: "working" });
    await pelko.call("send_message", { sessionId: id, text: "Use tabs", mode: "next_step" });
    await run.kill();
    go();
    const notice = await pelko.card(
      ({ sessionId, body }) => sessionId === id && !!body?.includes("Use tabs"),
    );
    expect(notice.body).toContain("The session ended before it picked up your reply.");

    model.will({ text: "Tried again." });
    await pelko.answer(notice, "primary", { note: "Use spaces." });
    await pelko.card({ kind: "finished", title: "Tried again.", sessionId: id });
    expect(conversation(model)).toContain("Use spaces.");
  });

  test("a message for its next tool call comes back once after a kill, and not once the call took it", async () => {
    for (const killedFirst of [true, false]) {
      let go = () => {};
      const asked = new Promise<void>((resolve) => (go = resolve));
      const { home, model, pelko } = await connectCodex(
        async () => {
          await asked;
          return { tool: "exec_command", input: { cmd: "true" } };
        },
        { text: "Done." },
      );
      const run = codexExec(home, "Tidy up");
      const { id } = await pelko.session({ state: "working" });
      await pelko.call("send_message", { sessionId: id, text: "Use tabs", mode: "next_step" });
      if (!killedFirst) {
        go();
        expect(await run.exited).toBe(0);
        expect(conversation(model)).toContain("Use tabs");
      }
      // On its way, it is on disk as such; once the call took it, it is gone from there.
      const given = killedFirst ? 1 : 0;
      expect(await givenBackAfterKills(home, pelko, "Use tabs", killedFirst)).toEqual([
        given,
        given,
      ]);
      await run.kill();
      go();
    }
  });

  test("a message that its turn ended without goes on once the codex exec has ended", async () => {
    let go = () => {};
    const asked = new Promise<void>((resolve) => (go = resolve));
    const { home, model, pelko } = await connectCodex(
      async () => {
        await asked;
        return { text: "Tidied." };
      },
      { text: "Used tabs." },
    );
    const run = codexExec(home, "Tidy up");
    const { id } = await pelko.session({ state: "working" });
    await pelko.call("send_message", { sessionId: id, text: "Use tabs", mode: "next_step" });
    go();
    // The run takes no message from Codex's queue: Pelko resumes its thread once it has ended.
    expect(await run.exited).toBe(0);
    await pelko.card({ kind: "finished", title: "Used tabs.", sessionId: id });
    expect(conversation(model).split("Use tabs").length - 1).toBe(1);
    expect((await pelko.state()).deck.filter((card) => card.body?.includes("Use tabs"))).toEqual(
      [],
    );
  });

  test("connecting learns which models it offers", async () => {
    const { home } = await connectCodex();
    await expect.poll(() => home.exists(".pelko/agent-options.json")).toBe(true);
    const { models, defaultModel } = home.readJson(".pelko/agent-options.json").codex;
    expect(models).toContainEqual(
      expect.objectContaining({ id: defaultModel, defaultEffort: expect.any(String) }),
    );
  });
});
