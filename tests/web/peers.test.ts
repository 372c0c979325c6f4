import { expect, test, vi } from "vitest";
import { bridge } from "../../app/web/src/backend/bridge";
import type { Card } from "../../app/web/src/backend/records";
import { main, undo } from "../../app/web/src/deck/answering";
import { setNote } from "../../app/web/src/deck/editing";
import { topCard } from "../../app/web/src/frame/appStore";
import { sessionRoute } from "../../app/web/src/frame/routes";
import { computerRpc } from "../../app/web/src/peers/commands";
import { fetchPage } from "../../app/web/src/thread/threadCache";
import {
  changePeer,
  findPeer,
  inOurWords,
  PeerDecks,
  peerStatusText,
  selectFilter,
  takeRemoteStatus,
} from "../../app/web/src/peers/peerDecks";
import { refreshPeer } from "../../app/web/src/peers/polling";
import { remoteAnswerOf } from "../../app/web/src/peers/remoteAnswers";
import { sampleCards as cards } from "../../app/web/src/sample/cards";
import { settle, startPage, state } from "./support";

/** This computer with `deck`, and another whose one card is a risky permission. */
async function startWithPeer(...deck: Card[]) {
  const page = await startPage("crowded");
  page.world.deck = deck;
  takeRemoteStatus(await bridge.remoteStatus());
  await refreshPeer("studio");
  return page;
}

const shownCards = () =>
  state().app!.deck.map(({ id, origin }) => (origin ? `${origin.device}:${origin.sourceId}` : id));

test("another computer's request comes after the top card, before what only reports", async () => {
  await startWithPeer(cards.tiny, cards.summary);
  expect(shownCards()).toEqual(["tiny", "studio:risky", "summary"]);
  const { id, sessionId, links } = state().app!.deck[1]!;
  expect(links).toBeUndefined();
  expect(sessionRoute(sessionId!, state().app, id)).toBe(
    "/computer?account=account&device=studio&view=thread&session=render&card=risky",
  );

  selectFilter("local");
  expect(shownCards()).toEqual(["tiny", "summary"]);
  selectFilter("studio");
  expect(shownCards()).toEqual(["studio:risky"]);
});

test("a command that arrived shortened cannot be allowed from here", async () => {
  await startWithPeer();
  const deck = findPeer("studio")!.deck!;
  changePeer("studio", {
    deck: { ...deck, deck: [{ ...deck.deck[0]!, body: "rm -rf … continues on your Mac" }] },
  });
  expect([shownCards(), peerStatusText(findPeer("studio")!)]).toEqual([
    [],
    "Some cards on host only",
  ]);
});

test.each([
  ["Build\n\n… continues on your Mac", "Build\n\n… cut short in this preview"],
  ["… continues on your Mac", "… cut short in this preview"],
  // What an agent wrote in those words is its own.
  ["Ran 3 of 9… continues on your Mac", "Ran 3 of 9… continues on your Mac"],
  ["… continues on your Mac\n\nand more", "… continues on your Mac\n\nand more"],
])("another computer's cut mark reads in this computer's words: %j", (sent, shown) => {
  expect(inOurWords(sent)).toBe(shown);
});

test("another computer's cut texts show in this computer's words, and stay as they came for answering", async () => {
  await startWithPeer();
  const cutMark = "\n\n… continues on your Mac";
  const deck = findPeer("studio")!.deck!;
  const cut = { ...deck.skipped[0]!, body: `Freed 41 GB${cutMark}` };
  changePeer("studio", { deck: { ...deck, skipped: [cut] } });
  selectFilter("studio");
  expect(state().app!.skipped.map(({ body }) => body)).toEqual([
    "Freed 41 GB\n\n… cut short in this preview",
  ]);
  expect(findPeer("studio")!.deck!.skipped[0]!.body).toBe(`Freed 41 GB${cutMark}`);

  const sent = {
    items: [
      {
        id: "1",
        role: "agent",
        text: `Long answer${cutMark}`,
        at: "",
        detail: ["a", "… continues on your Mac"],
      },
    ],
  };
  vi.spyOn(bridge, "computerCommand").mockResolvedValue({ kind: "thread_page", page: sent });
  const read = await fetchPage(
    { sessionId: "render", computer: findPeer("studio")!.computer },
    null,
  );
  expect(read.items).toEqual([
    {
      id: "1",
      role: "agent",
      text: "Long answer\n\n… cut short in this preview",
      at: "",
      detail: ["a", "… cut short in this preview"],
    },
  ]);
});

test("an answer goes to its computer with the card's revision, and can be undone for a while", async () => {
  const page = await startWithPeer();
  await main();
  expect(page.sent("computer_command")).toContainEqual({
    accountId: "account",
    machineId: "studio",
    command: { op: "answer", revision: "1", answer: { cardId: "risky", action: "primary" } },
  });
  expect([shownCards(), state().toast]).toMatchObject([[], { project: "Studio", noUndo: false }]);

  await undo();
  await settle();
  expect([shownCards(), page.sent("undo")]).toEqual([["studio:risky"], []]);

  await main();
  await vi.advanceTimersByTimeAsync(5000);
  expect(state().app!.canUndo).toBe(false);
});

test("after a failed answer the card waits for a fresh copy", async () => {
  const page = await startWithPeer();
  page.fail("computer_command", "No confirmation from that computer.");
  const attempt = async () => [await main(), state().toast?.text];
  expect(await attempt()).toEqual(["blocked", "No confirmation from that computer."]);
  expect(await attempt()).toEqual(["blocked", "Waiting for a fresh copy of this card."]);
  expect([shownCards(), peerStatusText(findPeer("studio")!)]).toEqual([
    ["studio:risky"],
    "Reconnect to refresh",
  ]);
});

test("the note on another computer's card survives a card pushing in", async () => {
  const page = await startWithPeer();
  setNote("not on main");
  for (const deck of [[cards.command], []]) {
    page.world.deck = deck;
    page.publish();
  }
  expect([topCard()?.origin?.sourceId, state().ui.note]).toEqual(["risky", "not on main"]);
});

test("a deck from another machine than the one asked is refused", async () => {
  await startWithPeer();
  vi.spyOn(bridge, "computerCommand").mockResolvedValue({ kind: "deck", machine: { id: "other" } });
  await expect(computerRpc(findPeer("studio")!.computer, { method: "deck" })).rejects.toThrow(
    "Unexpected reply.",
  );
});

test("namesakes are told apart, and an outdated computer is not online", async () => {
  const page = await startWithPeer();
  page.world.devices.push({
    deviceId: "0123456789",
    kind: "machine",
    alias: "STUDIO",
    fingerprint: "",
    me: false,
    connected: true,
    needsUpdate: true,
  });
  takeRemoteStatus(await bridge.remoteStatus());
  expect(
    PeerDecks.getState().peers.map(({ computer }) => [computer.name, computer.online]),
  ).toEqual([
    ["Studio · studio", true],
    ["Attic", false],
    ["STUDIO · 456789", false],
  ]);
});

test.each([
  [cards.command, "skip", "", "deny"],
  [cards.command, "primary", "no", "deny"],
  [cards.command, "always", "no", undefined],
  [cards.plan, "approve_edits", "no", undefined],
  [cards.question, "primary", "", undefined],
  [cards.summary, "primary", "", "done"],
  [cards.summary, "unknown", "", undefined],
])("what the other computer is sent %#", (card, action, note, sent) => {
  expect(remoteAnswerOf(card, { action, note, picked: [] })?.action).toBe(sent);
});
