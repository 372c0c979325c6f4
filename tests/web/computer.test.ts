import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import { bridge } from "../../app/web/src/backend/bridge";
import { NoticeStore, undoLatest } from "../../app/web/src/chats/archive";
import { editDraft, readDraft } from "../../app/web/src/composer/drafts";
import { sendDraft } from "../../app/web/src/composer/sending";
import type { Card } from "../../app/web/src/backend/records";
import { ComputerCard } from "../../app/web/src/computer/ComputerCard";
import {
  attemptKey,
  forgetFailure,
  noteKey,
  sendAnswer,
} from "../../app/web/src/computer/cardAnswers";
import { requestUpdate } from "../../app/web/src/devices/deviceRules";
import { findPeer, selectFilter, takeRemoteStatus } from "../../app/web/src/peers/peerDecks";
import { refreshPeer } from "../../app/web/src/peers/polling";
import { remoteCard } from "../../app/web/src/peers/projection";
import { settle, startPage } from "./support";

/** Another computer with a permission card, while the deck shows only this computer's. */
async function startWithStudio() {
  const page = await startPage("crowded");
  takeRemoteStatus(await bridge.remoteStatus());
  selectFilter("local");
  await refreshPeer("studio");
  const { computer, deck } = findPeer("studio")!;
  const changes = () =>
    (page.sent("computer_command") as { command: { request?: { method: string } } }[])
      .map(({ command }) => command)
      .filter(({ request }) => request?.method !== "deck");
  return { page, computer, card: deck!.deck[0]!, changes };
}

const allow = { action: "primary", picked: [] };

test("a card that the deck does not show is answered and undone on its computer", async () => {
  const { computer, card, changes } = await startWithStudio();
  expect(await Promise.all([1, 2].map(() => sendAnswer(computer, card, allow)))).toEqual([
    true,
    false,
  ]);
  await undoLatest();
  expect(changes()).toEqual([
    { op: "answer", answer: { cardId: card.id, action: "primary" }, revision: "1" },
    { op: "undo", cardId: card.id },
  ]);
  expect(NoticeStore.getState().notice?.message).toBe("Answer undone.");
});

test.each([
  ["No confirmation from that computer. Check the chat before trying again.", true],
  ["Too many requests. Please try again in a moment.", false],
])("after %j the note stays, and that revision is blocked: %s", async (error, blocked) => {
  const { page, computer, card, changes } = await startWithStudio();
  editDraft(noteKey(computer, card), { text: "Not that folder" });
  page.fail("computer_command", error);
  await sendAnswer(computer, card, allow);
  page.hold("computer_command")();
  await settle();
  await refreshPeer("studio");

  const revised = { ...card, revision: "2" };
  expect(readDraft(noteKey(computer, revised)).text).toBe("Not that folder");
  expect(readDraft(attemptKey(computer, revised)).error).toBe("");
  forgetFailure(computer, card);
  await sendAnswer(computer, card, allow);
  expect(changes()).toHaveLength(blocked ? 1 : 2);
});

test("a message goes to the chat's own computer, and never past its waiting request", async () => {
  const { page, computer, card, changes } = await startWithStudio();
  const send = (sessionId: string, delivery: Parameters<typeof sendDraft>[2]) => {
    editDraft("draft", { text: "Hold on" });
    return sendDraft("draft", { sessionId, computer }, delivery);
  };
  await send("index", { mode: "next_step" });
  expect(await send("render", { mode: "interrupt" })).toBe(false);
  await send("render", { request: remoteCard(computer, card) });

  expect(page.sent("send_message")).toEqual([]);
  expect(changes()).toMatchObject([
    { request: { method: "send_message", sessionId: "index", text: "Hold on", mode: "next_step" } },
    { op: "answer", answer: { cardId: card.id, action: "deny", note: "Hold on" } },
  ]);
});

test("an update can be asked of a computer whose deck was never read, but not of one that is off", async () => {
  const page = await startPage("crowded");
  takeRemoteStatus(await bridge.remoteStatus());
  const update = page.world.devices.find(({ deviceId }) => deviceId === "studio")!.hostUpdate!;
  await requestUpdate("studio", "start_update", update);
  expect(update.state).toBe("waiting");
  await expect(requestUpdate("attic", "start_update", update)).rejects.toThrow("Reconnect");
});

test.each([
  [
    "a chat that it cannot reach offers only Done",
    {
      allowNote: false,
      primary: { label: "Done" },
      pelkoNote: "I can't reach this session from here. Reply in its own window.",
    },
    false,
  ],
  [
    "a chat that takes a reply offers its field",
    {
      allowNote: true,
      primary: { label: "Reply", needsNote: true },
      secondary: [{ id: "done", label: "Done" }],
    },
    true,
  ],
])("another computer's finished card of %s", async (_, route: Partial<Card>, offersReply) => {
  const { computer, card: request } = await startWithStudio();
  const finished: Card = {
    ...request,
    id: "finished",
    kind: "finished",
    title: "Cleaned up the cache…",
    body: "Removed a cache folder.\n\n… continues on your Mac",
    replies: ["Also the logs"],
    secondary: undefined,
    ...route,
  };
  editDraft(noteKey(computer, finished), { text: "Typed while it could take it" });
  const deck = { ...findPeer("studio")!.deck!, deck: [finished] };
  const shown = renderToStaticMarkup(
    createElement(ComputerCard, {
      state: { computer, deck, controllable: true },
      cardId: "finished",
    }),
  );
  expect(shown).toContain("cut short in this preview");
  expect(shown.includes("<textarea"), "a reply field").toBe(offersReply);
  expect(shown.includes("Also the logs"), "suggested replies").toBe(offersReply);
  expect(shown).toMatch(/<button[^>]*>(<[^>]+>)*Done</);
});
