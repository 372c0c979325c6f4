import { describe, expect, test } from "vitest";
import type { Card, Routine } from "../../../app/web/src/backend/records";
import { HookSession } from "../support/hook";
import { Computer, cardFor, caughtUp, pairedComputer } from "../support/remote/computer";
import { type Payload, headerOf } from "../support/remote/envelope";
import type { Phone } from "../support/remote/phone";
import { until } from "../support/wait";

const allow = (cardId: string) => ({ cardId, action: "primary" });
const ids = (items: { id: string }[]) => items.map(({ id }) => id);
const count = (phone: Phone, type: string) =>
  phone.messages.filter(({ payload }) => payload.type === type).length;

describe("answers from a phone", () => {
  test("a card reaches the phone with a notice, and its answer the waiting hook", async () => {
    const { computer, phone, relay, id } = await pairedComputer();
    await phone.enableNotices();
    await caughtUp(phone);
    const hook = computer.ask("deploy the-secret-plan");
    const card = await cardFor(phone, "deploy the-secret-plan");
    expect(card.machine).toEqual({ id, name: "Studio" });
    expect(phone.notices).toMatchObject([
      {
        ...{ v: 1, counter: 1, cardId: card.id, revision: card.revision, kind: "permission" },
        ...{ machineId: id, machineName: "Studio", title: expect.stringMatching(/^Claude Code/) },
        ...{ body: "Run this command?", detail: "deploy the-secret-plan" },
      },
    ]);

    const ack = await phone.answer(allow(card.id), { revision: card.revision });
    expect(ack).toEqual({ type: "ack", of: ack.of, cardId: card.id, applied: true });
    expect(Object.values(computer.saved.handledActions)).toEqual([
      {
        handledAt: expect.any(Number),
        outcome: { kind: "answer", cardId: card.id, applied: true, note: null },
      },
    ]);
    expect((await hook.result).output.hookSpecificOutput.decision.behavior).toBe("allow");
    await phone.deckWhere(({ deck }) => deck.length === 0);
    expect(phone.notices[1]).toMatchObject({
      ...{ counter: 2, cardId: card.id, kind: "dismiss", body: "Answered on Studio" },
    });
    const [told, dismissed] = phone.messages.map(({ header }) => header).filter((h) => h.notice);
    expect(told).toMatchObject({ kind: "needs_you" });
    expect(dismissed).toMatchObject({
      kind: "normal",
      dismiss: true,
      collapseId: told!.collapseId,
    });
    await expect.poll(() => computer.saved.pushedCards).toEqual({});

    expect(await phone.undo(card.id)).toMatchObject({ applied: false, note: "Too late to undo" });
    expect(await phone.answer(allow(card.id))).toMatchObject({
      applied: false,
      note: "Already answered on Studio",
    });
    expect(count(phone, "deck_snapshot")).toBe(1);
    for (const secret of ["the-secret-plan", "Studio", "chat-1", card.id, computer.home.project]) {
      expect(relay.traffic.join("\n")).not.toContain(secret);
    }
  });

  test("an undone answer is not applied again by a replay or a repeat, restart or not", async () => {
    const { computer, phone, relay, id } = await pairedComputer();
    await computer.finishTurn("All tests pass.");
    const card = (await phone.deckWhere(({ deck }) => deck.length)).deck[0]!;
    const action = { answer: { cardId: card.id, action: "skip" }, actionId: "once" };
    const first = await phone.send(id, { type: "answer", machineId: id, ...action });
    expect(await phone.undo(card.id)).toMatchObject({ applied: true });
    expect((await phone.next("ack")).payload).toMatchObject({ applied: true });

    const expectNoEffect = async () => {
      const acks = count(phone, "ack");
      relay.deliver(first);
      expect(await phone.answer(action.answer, action)).toMatchObject({ applied: true });
      expect(count(phone, "ack")).toBe(acks + 1);
      expect(ids((await computer.pelko.state()).deck)).toEqual([card.id]);
    };
    await expectNoEffect();
    await computer.restart(undefined, "SIGKILL");
    await expectNoEffect();
    await expect.poll(() => relay.account().queue).toEqual([]);
  });

  test("a stale, unfit or late answer is refused, and the card comes with it", async () => {
    const { computer, phone, relay, id } = await pairedComputer();
    computer.ask("make");
    const card = await cardFor(phone, "make");
    const expectRefusal = async (ack: Payload, expected: object) => {
      expect(ack).toMatchObject({ applied: false, cardId: card.id, ...expected });
      const position = phone.messages.findIndex(({ payload }) => payload === ack);
      const { payload } = await phone.until("the card", () => phone.messages[position + 1]);
      expect(payload.changes).toEqual([{ op: "card_added", card }]);
    };

    await expectRefusal(await phone.answer(allow(card.id), { revision: "older" }), {
      note: "This card changed. Review the latest version.",
      errorCode: "card_changed",
    });
    await expectRefusal(await phone.answer({ cardId: card.id, action: "approve_edits" }), {
      note: "Pick an option first",
    });
    relay.faults.holdFor = [id];
    await phone.send(id, { type: "answer", machineId: id, answer: allow(card.id) });
    relay.advanceClock(120_001);
    relay.heal();
    await expectRefusal((await phone.next("ack")).payload, {
      note: "This was not sent. Your computer was offline.",
    });
    expect(ids((await computer.pelko.state()).deck)).toEqual([card.id]);
  });

  test("an answer that would drop its note is refused, and the card comes with it", async () => {
    const { computer, phone } = await pairedComputer();
    const note = "Only in the build folder";
    const expectRefused = async (card: { id: string }, action: string, reason: string) => {
      const ack = await phone.answer({ cardId: card.id, action, note });
      expect(ack).toMatchObject({ applied: false, cardId: card.id, note: reason });
      const position = phone.messages.findIndex(({ payload }) => payload === ack);
      const { payload } = await phone.until("the card", () => phone.messages[position + 1]);
      expect(payload.changes).toEqual([{ op: "card_added", card }]);
    };
    const hook = computer.ask("make");
    const asked = await cardFor(phone, "make");
    // Half of an emoji is no text: the answer is refused, not dropped unheard.
    const spoiled = await phone.answer({ cardId: asked.id, action: "deny", note: "Only \ud83d" });
    expect(spoiled).toMatchObject({
      applied: false,
      cardId: asked.id,
      note: "This text holds a broken character (a lone surrogate). Delete it and send again.",
    });
    for (const action of ["primary", "session", "always"]) {
      await expectRefused(
        asked,
        action,
        "This agent cannot take a note with an allow. Deny and send it, or allow without it.",
      );
    }
    expect(await phone.answer({ cardId: asked.id, action: "deny", note })).toMatchObject({
      applied: true,
    });
    expect((await hook.result).output.hookSpecificOutput.decision).toEqual({
      behavior: "deny",
      message: note,
    });

    await computer.finishTurn("All tests pass.");
    const finished = (await phone.deckWhere(({ deck }) => deck.length)).deck[0]!;
    for (const action of ["done", "skip"]) {
      await expectRefused(
        finished,
        action,
        "This button does not send your note. Send it another way, or clear it first.",
      );
    }
    expect(ids((await computer.pelko.state()).deck)).toEqual([finished.id]);
    expect(JSON.stringify(await computer.pelko.state())).not.toContain(note);
  });

  test("an allow that Codex's hook card does not offer is refused, and the card comes with it", async () => {
    const { computer, phone } = await pairedComputer();
    const hook = computer.ask("make", "chat-2", "codex");
    const asked = await cardFor(phone, "make");
    expect(asked.secondary).toEqual([{ id: "stop", label: "Deny and stop the agent" }]);
    for (const action of ["session", "always"]) {
      const ack = await phone.answer({
        cardId: asked.id,
        action,
        note: "Only in the build folder",
      });
      expect(ack).toMatchObject({
        applied: false,
        cardId: asked.id,
        note: "This answer does not fit this card. Change it and send it again.",
      });
    }
    expect(ids((await computer.pelko.state()).deck)).toEqual([asked.id]);
    expect(await phone.answer({ cardId: asked.id, action: "deny" })).toMatchObject({
      applied: true,
    });
    expect(JSON.stringify((await hook.result).output)).toContain("deny");
  });

  test("Try again on a routine that did not run starts it again, here and on the phone", async () => {
    const { computer, phone } = await pairedComputer();
    const { pelko } = computer;
    const routine = await pelko.call<Routine>("create_routine", {
      routine: {
        ...{ name: "Nightly", prompt: "Check the build", agent: "claude" },
        folder: computer.home.project,
        ...{ schedule: { kind: "daily", at: "03:00" }, enabled: true, brief: false, recap: false },
      },
    });
    const lastRun = async () => (await pelko.call<Routine[]>("list_routines"))[0]!.lastRun!;
    const notice = (besides: string[]) =>
      until("a notice that the routine did not run", async () =>
        (await pelko.state()).deck.find(
          (card: Card) => card.title === "Nightly did not run." && !besides.includes(card.id),
        ),
      );
    // Claude Code is not installed here, so every run ends in a notice.
    await pelko.call("run_routine", { id: routine.id });

    const answered: string[] = [];
    for (const answer of [
      (card: Card) => pelko.answer(card, "primary"),
      async (card: Card) => {
        const shown = await phone.deckWhere(({ deck }) => deck.some(({ id }) => id === card.id));
        const { revision } = shown.deck.find(({ id }) => id === card.id)!;
        expect(await phone.answer(allow(card.id), { revision })).toMatchObject({ applied: true });
      },
    ]) {
      const card = await notice(answered);
      expect(card.primary.label).toBe("Try again");
      const tried = await lastRun();
      answered.push(card.id);
      await answer(card);
      await notice(answered);
      expect((await lastRun()).at > tried.at).toBe(true);
    }
    expect(pelko.stderr).not.toMatch(/did not start again/);
  });

  test("a card that was put off comes in a snapshot, and can be answered", async () => {
    const { computer, phone } = await pairedComputer();
    await computer.finishTurn("All tests pass.");
    const card = await computer.pelko.card();
    await phone.deckWhere(({ deck }) => deck.length);
    await computer.pelko.answer(card, "skip");
    await phone.deckWhere(({ skipped }) => skipped.length);

    expect(await phone.answer({ cardId: card.id, action: "skip" })).toMatchObject({
      applied: false,
    });
    expect(await phone.answer(allow(card.id))).toMatchObject({ applied: true });
    await phone.deckWhere(({ deck, skipped }) => deck.length + skipped.length === 0);
  });
});

describe("notices", () => {
  test("each phone hears of a card once, as it wishes, and of its end after a restart", async () => {
    const { computer, phone: eager, relay } = await pairedComputer();
    const [picky, keyless] = [await computer.pairPhone(), await computer.pairPhone()];
    await eager.enableNotices();
    await picky.enableNotices({ needsYou: true, finished: false, routine: false });
    await Promise.all([caughtUp(eager), caughtUp(picky)]);
    const wakes = (phone: Phone) => phone.messages.filter((m) => m.header.kind === "needs_you");

    await computer.finishTurn("All tests pass.");
    const card = await computer.pelko.card();
    await expect.poll(() => computer.saved.pushedCards[card.id]?.peers).toHaveLength(2);
    await computer.restart();
    for (const phone of [eager, picky, keyless]) await caughtUp(phone);
    expect([eager, picky, keyless].map((phone) => count(phone, "deck_snapshot"))).toEqual([
      2, 2, 2,
    ]);
    expect([eager, picky, keyless].map((phone) => wakes(phone).length)).toEqual([1, 0, 1]);
    expect(wakes(keyless)[0]!.header.notice).toBeUndefined();

    await relay.stop();
    await computer.pelko.answer(card, "primary");
    await relay.resume();
    await eager.connect();
    await eager.until("the dismissal", () => eager.notices[1]);
    expect(eager.notices.map(({ kind }) => kind)).toEqual(["finished", "dismiss"]);
  });
});

describe("other payloads", () => {
  test("a phone is told about the computer, and about the chat that it watches", async () => {
    const computer = await Computer.connected();
    const task = '---\nname: "Tidy"\ncron: 0 8 * * *\n---\n';
    computer.home.write(".claude/scheduled-tasks/tidy/SKILL.md", task);
    const phone = await computer.pairPhone();
    const id = phone.machineId;
    expect((await phone.next("machine_info")).payload).toMatchObject({
      machineId: id,
      archive: true,
      agents: expect.arrayContaining([expect.objectContaining({ agent: "claude" })]),
    });
    expect((await phone.next("routines")).payload).toMatchObject({
      routines: [],
      found: [{ app: "Claude", routines: [{ name: "Tidy", schedule: "0 8 * * *" }] }],
    });
    await phone.disconnect();
    await phone.connect();
    await phone.next("routines");

    await phone.watchThread("watched");
    await caughtUp(phone);
    for (const chat of ["other", "watched"]) {
      await new HookSession(computer.home, chat).send("PreToolUse", { tool_name: "Read" });
    }
    expect((await phone.next("thread_changed")).payload.sessionId).toBe("watched");
    expect(await phone.request({ method: "teleport" })).toMatchObject({
      ok: false,
      errorCode: "unsupported",
    });
    // This computer offers no update, so there is none to start or take back.
    for (const method of ["start_update", "cancel_update"]) {
      expect(await phone.request({ method, version: "9.9.9" })).toMatchObject({
        ok: false,
        error: "This update is no longer available. Check Settings.",
      });
    }
    // No agent is connected, so none has a limit to tell.
    expect(await phone.request({ method: "agent_usage" })).toMatchObject({
      ok: true,
      result: { kind: "agent_usage", rows: [] },
    });
  });

  test("another computer gets no deck pushed, and acts only on one it has just read", async () => {
    const { computer, id } = await pairedComputer();
    const other = await computer.addComputer();
    computer.ask("make");
    await computer.pelko.card();
    await other.send(id, { type: "request", id: "r", machineId: id, body: { method: "deck" } });
    const reply = (await other.next("reply")).payload;
    expect(reply.result.desktopControl).toBe(true);

    const [{ id: cardId, revision }] = reply.result.deck;
    const action = {
      type: "answer",
      machineId: id,
      answer: allow(cardId),
      revision,
      actionId: "a",
    };
    const wrapped = { type: "computer_action", deckReply: reply.id, action };
    const ackOf = async (payload: Payload, inner = {}) => {
      const envelope = headerOf(await other.send(id, payload, { inner }));
      return (await other.next("ack", ({ of }) => of === envelope.id)).payload;
    };
    const unchecked = { ...wrapped, action: { ...action, revision: undefined } };
    for (const payload of [action, { ...wrapped, deckReply: "guessed" }, unchecked]) {
      expect(await ackOf(payload)).toMatchObject({ applied: false, errorCode: "desktop_control" });
    }
    expect(await ackOf(wrapped, { sentAt: "2020-01-01T00:00:00Z" })).toMatchObject({
      errorCode: "stale",
    });
    expect(await ackOf(wrapped)).toMatchObject({ applied: true });
    expect(other.messages.filter(({ payload }) => payload.type.startsWith("deck_"))).toEqual([]);

    await other.send(id, { type: "computer_changed", machineId: id });
    await other.send(id, { type: "computer_changed", machineId: other.id });
    await expect.poll(() => computer.pelko.payloads("computer_changed")).toContain(other.id);
    expect(computer.pelko.payloads("computer_changed")).not.toContain(id);
  });
});
