// One computer of an account reads and controls another one through the relay.
import path from "node:path";
import { describe, expect, test } from "vitest";
import type { RemoteStatus } from "../../../app/web/src/backend/records";
import { until } from "../support/wait";
import { Computer } from "../support/remote/computer";
import type { ScriptedDevice } from "../support/remote/device";
import type { Payload } from "../support/remote/envelope";
import { TestRelay } from "../support/remote/relay";

const scriptedAgy = path.join(import.meta.dirname, "../support/scripted_agy.mjs");
const refreshTheDeck =
  "Refresh the deck before controlling this computer. If it remains read-only, update Pelko on the host.";
const unconfirmed = "No confirmation from that computer. Check the chat before trying again.";
const onlyTheMainWindow = "Open the main window to control another computer.";

const sees = (computer: Computer, other: string) =>
  computer.statusWhere(({ devices }: RemoteStatus) =>
    devices.some(
      ({ deviceId, connected, needsUpdate }) => deviceId === other && connected && !needsUpdate,
    ),
  );

/** Two Pelkos on one account: the second joins the first one's. */
async function twoComputers() {
  const studio = await Computer.connected();
  const loft = await Computer.start(studio.relay, { PELKO_MACHINE_NAME: "Loft" });
  loft.home.install("agy", scriptedAgy);

  const { accountId } = await studio.status();
  const { rawCode, fingerprint } = await loft.call("remote_join_start");
  await studio.call("remote_approve_pairing", {
    code: rawCode,
    kind: "machine",
    accountId,
    fingerprint,
  });
  await until("the approval", async () => {
    const { status } = await loft.call("remote_join_poll", { code: rawCode });
    return status === "approved";
  });
  await loft.call("remote_join_confirm", { code: rawCode });
  await loft.switchRemote(true);
  const { deviceId: loftId } = await loft.statusWhere({ state: "connected" });
  const { deviceId: studioId } = await studio.status();
  await sees(studio, loftId!);
  await sees(loft, studioId!);

  /** Runs a command of the studio's window on the loft. */
  const onLoft = (command: object, window = "main") =>
    studio.call("computer_command", { accountId, machineId: loftId, command }, { window });
  const rpc = (request: object, window?: string) => onLoft({ op: "rpc", request }, window);
  return { studio, loft, loftId: loftId!, accountId, onLoft, rpc };
}

describe("two computers of one account", () => {
  test("one starts a chat on the other, answers its card and reads its chats", async () => {
    const { loft, loftId, onLoft, rpc } = await twoComputers();
    const info = await rpc({ method: "machine_info" });
    expect(info.agents).toContainEqual(expect.objectContaining({ agent: "antigravity" }));

    const first = await rpc({ method: "deck" });
    expect(first).toMatchObject({
      kind: "deck",
      machine: { id: loftId, name: "Loft" },
      desktopControl: true,
    });

    const { sessionId } = await rpc({
      method: "new_agent",
      agent: "antigravity",
      folder: loft.home.project,
      prompt: "edit the notes",
    });
    expect(sessionId).toBeTruthy();

    const cardOf = (title: string) =>
      until(`the loft's card "${title}"`, async () => {
        const { deck } = await rpc({ method: "deck" });
        return deck.find((card: any) => card.title === title);
      });
    const asked = await cardOf("Edit notes.txt");
    const answer = { cardId: asked.id, action: "primary" };
    expect(await onLoft({ op: "answer", revision: asked.revision, answer }, "popout")).toBeNull();
    await cardOf("You said yes.");
    await loft.pelko.card({ title: "You said yes." });

    const page = await rpc({ method: "thread_page", sessionId });
    expect(page.kind).toBe("thread_page");
    expect(page.page.items.map(({ text }: { text: string }) => text)).toContain("edit the notes");
    const found = await rpc({ method: "search_sessions", query: "the notes" });
    expect(found.sessions).toContainEqual(expect.objectContaining({ id: sessionId }));
  });

  test("windows share a deck read, and only the main window changes anything", async () => {
    const { onLoft, rpc } = await twoComputers();
    const decks = await Promise.all(
      ["main", "edge", "popout"].map((window) => rpc({ method: "deck" }, window)),
    );
    expect(decks[1]).toEqual(decks[0]);
    expect(decks[2]).toEqual(decks[0]);

    const refused = (command: object, window: string) =>
      onLoft(command, window).then(
        () => "succeeded",
        (error) => error.reason,
      );
    const answer = { op: "answer", revision: "r", answer: { cardId: "c", action: "primary" } };
    expect(await refused(answer, "edge")).toBe(onlyTheMainWindow);
    const message = { method: "send_message", sessionId: "s", text: "hi" };
    expect(await refused({ op: "rpc", request: message }, "popout")).toBe(onlyTheMainWindow);
    expect(await refused({ op: "rpc", request: { method: "agent_usage" } }, "main")).toBe(
      "Unsupported action. Refresh the deck and try again.",
    );
    expect(await refused({ op: "undo" }, "main")).toMatch(/cardId/);
    expect(await refused({ ...answer, revision: "" }, "main")).toBe(
      "Unsupported action. Refresh the deck and try again.",
    );
  });
});

/** The first computer, and a scripted one of its account that it can reach. */
async function withScriptedComputer() {
  const studio = await Computer.connected();
  const other = await studio.addComputer();
  const { accountId, deviceId } = await studio.status();
  const studioId = deviceId!;
  await other.send(studioId, { type: "hello", name: "Bench", featureLevel: 6 });
  await sees(studio, other.id);
  const send = (command: object, window = "main") =>
    studio.call("computer_command", { accountId, machineId: other.id, command }, { window });
  const outcome = (command: object) =>
    send(command).then(
      (result) => ({ result }),
      (error) => ({ error: error.reason }),
    );
  return { studio, studioId, other, accountId, send, outcome };
}

/** What the scripted computer was sent, once it is there. */
async function received(
  other: ScriptedDevice,
  type: string,
  matches?: (payload: Payload) => unknown,
) {
  return (await other.next(type, matches)).payload;
}

/** The envelope that the scripted computer was sent, for its id. */
function envelope(other: ScriptedDevice, type: string, matches?: (payload: Payload) => unknown) {
  return other.next(type, matches);
}

describe("asking a scripted computer", () => {
  test("an action needs a fresh deck, and travels with its proof", async () => {
    const { studioId, other, send, outcome } = await withScriptedComputer();
    const answer = { op: "answer", revision: "r1", answer: { cardId: "c1", action: "primary" } };
    expect(await outcome(answer)).toEqual({ error: refreshTheDeck });

    const reads = ["main", "edge", "popout"].map((window) =>
      send({ op: "rpc", request: { method: "deck" } }, window),
    );
    const asked = await received(other, "request");
    expect(asked).toMatchObject({ machineId: other.id, body: { method: "deck" } });
    expect(asked.actionId).toBeUndefined();
    const deck = {
      kind: "deck",
      machine: { id: other.id, name: "Bench" },
      desktopControl: true,
      sessions: [],
      deck: [],
      skipped: [],
    };
    await other.send(studioId, {
      type: "reply",
      id: "deck-1",
      of: asked.id,
      ok: true,
      result: deck,
    });
    const answered = await Promise.all(reads);
    expect(answered).toEqual([deck, deck, deck]);
    expect(other.messages.filter(({ payload }) => payload.type === "request")).toHaveLength(1);

    const pending = outcome(answer);
    const wrapped = await envelope(other, "computer_action");
    expect(wrapped.payload).toMatchObject({
      deckReply: "deck-1",
      action: { type: "answer", revision: "r1", machineId: other.id },
    });
    await other.send(studioId, { type: "ack", of: wrapped.id, cardId: "c1", applied: false });
    expect(await pending).toEqual({ error: "That card changed. Check the latest deck." });

    const undo = outcome({ op: "undo", cardId: "c1" });
    const undone = await envelope(other, "computer_action", ({ action }) => action.type === "undo");
    await other.send(studioId, { type: "ack", of: undone.id, cardId: "c2", applied: true });
    expect(await undo).toEqual({ error: unconfirmed });

    const message = outcome({
      op: "rpc",
      request: { method: "send_message", sessionId: "s", text: "hi" },
    });
    const { action: sent } = await received(
      other,
      "computer_action",
      ({ action }) => action.type === "request",
    );
    expect(sent.actionId).toBe(sent.id);
    await other.send(studioId, {
      type: "reply",
      id: "r",
      of: sent.id,
      ok: true,
      result: { kind: "send_message", ok: false },
    });
    expect(await message).toEqual({ error: unconfirmed });

    // A deck read that ends read-only, or that fails, takes the proof away again.
    const readDeck = async (reply: object) => {
      const reading = outcome({ op: "rpc", request: { method: "deck" } });
      const asked = await received(other, "request", ({ body }) => body.method === "deck");
      await other.send(studioId, { type: "reply", of: asked.id, ...reply });
      return reading;
    };
    const readOnly = { id: "deck-ro", ok: true, result: { ...deck, desktopControl: false } };
    const failed = { id: "deck-failed", ok: false, error: "Busy" };
    for (const [reply, answered] of [
      // The interface is told of desktop control only when there is some.
      [readOnly, { result: { ...deck, desktopControl: undefined } }],
      [failed, { error: "Busy" }],
    ] as const) {
      expect(await readDeck({ id: "deck-again", ok: true, result: deck })).toEqual({
        result: deck,
      });
      expect(await readDeck(reply)).toEqual(answered);
      expect(await outcome(answer)).toEqual({ error: refreshTheDeck });
    }
  });

  test("replies that do not answer the question are refused", async () => {
    const { studio, studioId, other, outcome } = await withScriptedComputer();
    const replyWith = async (request: object, reply: object) => {
      const pending = outcome({ op: "rpc", request });
      const asked = await received(other, "request");
      await other.send(studioId, { type: "reply", id: "x", of: asked.id, ...reply });
      return pending;
    };
    const deck = {
      kind: "deck",
      machine: { id: "someone-else", name: "?" },
      sessions: [],
      deck: [],
      skipped: [],
    };
    expect(await replyWith({ method: "machine_info" }, { ok: true, result: deck })).toEqual({
      error: "That computer is no longer available on this account.",
    });
    expect(
      await replyWith(
        { method: "machine_info" },
        { ok: true, result: { ...deck, machine: { id: other.id, name: "B" } } },
      ),
    ).toEqual({ error: unconfirmed });
    expect(await replyWith({ method: "list_folders" }, { ok: false })).toEqual({
      error: "The request failed.",
    });

    // A reply that says a thing twice is not read at all, and the question stays open.
    const reading = outcome({ op: "rpc", request: { method: "deck" } });
    const asked = await received(other, "request");
    const ours = { ...deck, machine: { id: other.id, name: "B" } };
    const reply = { type: "reply", id: "y", of: asked.id, ok: true, result: ours };
    await other.send(studioId, reply, {
      text: (inner) => inner.replace('"skipped":[]', '"skipped":[],"skipped":[]'),
    });
    await until("the unread reply in the log", () =>
      studio.pelko.stderr.includes("could not be read: duplicate field `skipped`"),
    );
    await other.send(studioId, reply);
    expect(await reading).toMatchObject({ result: { kind: "deck", machine: { id: other.id } } });
    expect(
      await replyWith({ method: "list_folders" }, { ok: false, error: "No such folder." }),
    ).toEqual({
      error: "No such folder.",
    });
    const page = { kind: "thread_page", page: { items: [] } };
    expect(
      await replyWith({ method: "thread_preview", sessionId: "s" }, { ok: true, result: page }),
    ).toMatchObject({
      result: { kind: "thread_page" },
    });

    // Nobody answers a chat's preview for long.
    const started = Date.now();
    expect(
      await outcome({ op: "rpc", request: { method: "thread_preview", sessionId: "s" } }),
    ).toEqual({
      error: "No reply from that computer. Please reconnect.",
    });
    expect(Date.now() - started).toBeGreaterThanOrEqual(2_900);

    const { accountId } = await studio.status();
    const elsewhere = (machineId: string) =>
      studio
        .call("computer_command", {
          accountId,
          machineId,
          command: { op: "rpc", request: { method: "deck" } },
        })
        .then(
          () => "succeeded",
          (error) => error.reason,
        );
    expect(await elsewhere(studioId)).toBe("That computer is no longer available on this account.");
    await other.disconnect();
    await studio.statusWhere(({ devices }) =>
      devices.some(({ deviceId, connected }) => deviceId === other.id && !connected),
    );
    expect(await elsewhere(other.id)).toBe("That computer is offline. Reconnect to continue.");
  });
});

test("at most 32 requests wait for another computer's replies at once", async () => {
  const { studioId, other, outcome } = await withScriptedComputer();
  const completions = { op: "rpc", request: { method: "completions", sessionId: "s", token: "/" } };
  const asked = () => other.messages.filter(({ payload }) => payload.type === "request");
  const waiting = Array.from({ length: 32 }, () => outcome(completions));
  await other.until("32 requests", () => asked().length === 32);
  expect(await outcome(completions)).toEqual({
    error: "Too many requests. Please try again in a moment.",
  });

  const first = asked()[0]!.payload;
  const result = { kind: "completions", items: [{ name: "review" }] };
  await other.send(studioId, { type: "reply", id: "c", of: first.id, ok: true, result });
  expect(await Promise.race(waiting)).toEqual({ result });
  const next = outcome(completions);
  await other.until("one more request", () => asked().length === 33);
  await other.send(studioId, {
    type: "reply",
    id: "d",
    of: asked()[32]!.payload.id,
    ok: true,
    result,
  });
  expect(await next).toEqual({ result });
  for (const { payload } of asked().slice(1, 32)) {
    await other.send(studioId, {
      type: "reply",
      id: `r-${payload.id}`,
      of: payload.id,
      ok: true,
      result,
    });
  }
  expect(await Promise.all(waiting)).toEqual(waiting.map(() => ({ result })));
});

test("a relay with nobody on it refuses before anything is sent", async () => {
  const studio = await Computer.start(await TestRelay.start());
  const refused = await studio
    .call("computer_command", {
      accountId: "a",
      machineId: "m",
      command: { op: "rpc", request: { method: "deck" } },
    })
    .then(
      () => "succeeded",
      (error) => error.reason,
    );
  expect(refused).toBe("That computer is no longer available on this account.");
});
