import { describe, expect, test } from "vitest";
import { ClaudeTerminal, installClaude } from "../support/claude";
import { ScratchHome } from "../support/home";
import { Logind } from "../support/logind";
import { HookSession } from "../support/hook";
import { ScriptedModel } from "../support/model";
import { type Computer, cardFor, caughtUp, pairedComputer } from "../support/remote/computer";
import type { Phone } from "../support/remote/phone";
import { until } from "../support/wait";

const impatient = { PELKO_DRIVE_RELAY_IDLE_MS: "3000" };

/** Waits until the phone holds the very chats and cards that the computer shows. */
async function expectSameDeck(computer: Computer, phone: Phone) {
  const byId = (items: any[]) =>
    Object.fromEntries(items.map(({ revision: _, ...item }) => [item.id, item]));
  const view = ({ sessions, deck }: any) => ({ sessions: byId(sessions), deck: byId(deck) });
  await until("equal decks", async () => {
    const ours = view(await computer.pelko.state());
    expect(view(phone.decks.get(phone.machineId))).toEqual(ours);
    return true;
  });
}

const shownErrors = (computer: Computer) =>
  computer.pelko.payloads("remote_changed").map(({ error }) => error);

describe("the phone's deck ends equal to ours", () => {
  test("when the relay restarts, or cuts the connection under a push", async () => {
    const { computer, phone, relay, id } = await pairedComputer();
    const gone = computer.ask("make one");
    await cardFor(phone, "make one");

    await relay.stop();
    await computer.statusWhere(({ error }) => error?.startsWith("connection failed: "));
    await gone.kill();
    await computer.finishTurn("Done meanwhile.", "chat-2");
    await relay.resume();
    await phone.connect();
    await computer.statusWhere({ state: "connected", error: undefined });
    await expectSameDeck(computer, phone);

    let cuts = 2;
    relay.faults.cutOn = (frame, from) => from === id && frame.t === "send" && cuts-- > 0;
    computer.ask("make two", "chat-3");
    await cardFor(phone, "make two");
    await expectSameDeck(computer, phone);
  });

  test("when the relay falls silent", async () => {
    const { computer, phone, relay } = await pairedComputer(impatient);
    await until("a ping", () => relay.frames.some(({ frame }) => frame.t === "ping"));
    // On a busy machine a pong can come too late even before the stall: only a later time-out
    // shows that the stall was noticed.
    const earlier = shownErrors(computer).length;
    relay.faults.stalled = true;
    computer.ask("make");
    await until("the time-out", () =>
      shownErrors(computer).slice(earlier).includes("relay connection timed out"),
    );
    relay.heal();
    await cardFor(phone, "make");
    await expectSameDeck(computer, phone);
  });

  test("when the relay fails a push, or refuses its envelope", async () => {
    const { computer, phone, relay, id } = await pairedComputer(impatient);
    relay.faults.lose = ({ kind }) => {
      if (kind !== "needs_you") return false;
      relay.faults = {};
      relay.push(id, { t: "error", reason: "busy" });
      return true;
    };
    await computer.finishTurn("Lost at first.");
    await phone.deckWhere(({ deck }) => deck.length);
    expect(relay.closes).toEqual([]);
    await expectSameDeck(computer, phone);

    relay.faults.reject = ({ kind }) => (kind === "needs_you" ? "queue_full" : undefined);
    await computer.finishTurn("Refused at first.", "chat-3");
    await until("the refusal", () =>
      computer.pelko.stderr.includes(
        `the relay did not take an update for ${phone.id}: queue_full`,
      ),
    );
    relay.heal();
    await computer.finishTurn("This one makes up for it.", "chat-4");
    await expectSameDeck(computer, phone);
  });

  test("when only the time of a chat's last activity has moved", async () => {
    const { computer, phone } = await pairedComputer(impatient);
    const chat = new HookSession(computer.home);
    await chat.send("UserPromptSubmit", { prompt: "Go" });
    await expectSameDeck(computer, phone);
    const before = (await phone.deckWhere()).sessions[0]!.lastActive;
    await until("later activity", async () => {
      await chat.send("UserPromptSubmit", { prompt: "Go" });
      return (await computer.pelko.state()).sessions[0]!.lastActive !== before;
    });
    await expectSameDeck(computer, phone);
  });
});

describe("a relay that lies about the device list", () => {
  test("is refused when it rolls the list back", async () => {
    const { computer, relay, id } = await pairedComputer();
    relay.api.presentLog = (log) => log.slice(0, 1);
    const rollback = /is behind or differs from what this device saw before \(entry 1\)/;
    expect(await computer.refusal("remote_refresh_devices")).toMatch(rollback);
    relay.disconnect(id);
    await computer.statusWhere(
      ({ state, error }) => state === "reconnecting" && error?.match(rollback),
    );
    expect(computer.saved.head.seq).toBe(1);

    relay.api.presentLog = undefined;
    await computer.statusWhere({ state: "connected", error: undefined });
  });

  test("is reported when it withholds or forks it; the fork warning outlasts others", async () => {
    const { computer, phone, relay, id } = await pairedComputer();
    const greet = (name: string, inner = {}) => phone.send(id, { type: "hello", name }, { inner });
    const hash = "f".repeat(64);
    const withheld =
      "The relay may be withholding device-list updates (we have entry 1, another device has 2).";
    const forked =
      "The relay presented a forked device list at entry 1. " +
      "Remove the other device or stop using this relay.";

    await greet("Ahead", { head: { seq: 2, hash } });
    await computer.statusWhere({ error: withheld });
    await caughtUp(phone);
    await computer.statusWhere({ error: undefined });

    await greet("Forked", { head: { seq: 1, hash } });
    await computer.statusWhere({ error: forked });
    await greet("Ahead", { head: { seq: 2, hash } });
    await computer.statusWhere({ error: withheld });
    await caughtUp(phone);
    await computer.statusWhere({ error: forked });

    await relay.stop();
    await computer.statusWhere({ state: "reconnecting" });
    await relay.resume();
    const { devices } = await computer.statusWhere({ state: "connected", error: forked });
    expect(devices[1]!.name).toBeUndefined();
    expect(
      (await computer.call("remote_revoke_device", { deviceId: phone.id })).error,
    ).toBeUndefined();
  });
});

test("an envelope in a newer format asks for an update, until remote access is off", async () => {
  const { computer, phone, id } = await pairedComputer();
  await phone.send(id, { type: "hello", name: "Future" }, { header: { v: 2 }, inner: { v: 2 } });
  await computer.statusWhere({
    needsUpdate: true,
    error: "Update Pelko on this computer to keep syncing.",
  });
  await computer.switchRemote(false);
  await computer.statusWhere({ needsUpdate: undefined, error: undefined });
});

describe("sleep", () => {
  async function startLogind() {
    const machine = new ScratchHome();
    const logind = await Logind.start(machine);
    const env = { DBUS_SYSTEM_BUS_ADDRESS: machine.env.DBUS_SYSTEM_BUS_ADDRESS! };
    return { logind, env, isDelayed: () => logind.inhibitors().includes("Pelko") };
  }

  test("closes the connection before it lets the computer sleep, and wake opens it", async () => {
    const { logind, env, isDelayed } = await startLogind();
    const { computer, phone, relay, id } = await pairedComputer(env);
    await until("the delay", isDelayed);

    logind.announceSleep(true);
    await until("the end of the delay", () => !isDelayed());
    await expect
      .poll(() => relay.closes)
      .toEqual([{ deviceId: id, code: 1001, reason: "going away" }]);
    await computer.statusWhere({ state: "reconnecting", error: undefined });
    computer.ask("make");
    await computer.pelko.card();
    expect(relay.account().isConnected(id)).toBe(false);

    logind.announceSleep(false);
    await cardFor(phone, "make");
    await until("the next delay", isDelayed);
  });

  test("that never ends in a wake keeps the computer away only for a while", async () => {
    const { logind, env, isDelayed } = await startLogind();
    const { computer, relay } = await pairedComputer({ ...env, ...impatient });
    await until("the delay", isDelayed);
    logind.announceSleep(true);
    await until("the close", () => relay.closes.some(({ code }) => code === 1001));
    await computer.statusWhere({ state: "connected" });
  });
});

test("a Claude Code chat stopped at a dialog of its own in its terminal waits there on the phone too", async () => {
  const { computer, phone } = await pairedComputer();
  const model = await ScriptedModel.start(
    { tool: "Bash", input: { command: "git push --tags" } },
    { text: "Pushed." },
  );
  installClaude(computer.home, model);
  await computer.call("connect", { agents: ["claude"] });

  // Auto mode cannot check the call, so it asks in its terminal, and no card comes.
  const claude = new ClaudeTerminal(computer.home, ["--permission-mode", "auto", "push the tags"]);
  await claude.terminal.shows("Auto mode can't check actions");
  const { sessions, deck } = await phone.deckWhere(({ sessions }) =>
    sessions.some(({ id, waitsIn }: any) => id === claude.id && waitsIn === "terminal"),
  );
  // Pelko cannot stop it before the user answers there, so the phone is offered no Stop.
  expect(sessions).toMatchObject([{ id: claude.id, state: "needs_you", canStop: false }]);
  expect(deck).toEqual([]);
});
