import { describe, expect, test } from "vitest";
import { DraftStore, editDraft, readDraft } from "../../app/web/src/composer/drafts";
import { sendDraft } from "../../app/web/src/composer/sending";
import { checkAttachments, splitAttachments } from "../../app/web/src/input/attachments";
import { Dictation } from "../../app/web/src/input/dictation";
import { complete, tokenAt, withQuote } from "../../app/web/src/input/tokens";
import { sampleCards as cards } from "../../app/web/src/sample/cards";
import { settle, startPage } from "./support";

const file = (type = "image/png", bytes = 1) => new File([new Uint8Array(bytes)], "file", { type });

describe("sending", () => {
  test("a draft of files alone goes as their list, once, and is then forgotten", async () => {
    const page = await startPage([]);
    editDraft("draft", { files: [file(), file()] });
    expect(
      await Promise.all(
        [1, 2].map(() => sendDraft("draft", { sessionId: "search" }, { mode: "interrupt" })),
      ),
    ).toEqual([true, false]);
    const [{ text }] = page.sent("send_message") as [{ text: string }];
    expect(splitAttachments(text, "search")).toEqual({ text: "", block: text, count: 2 });
    expect(DraftStore.getState()).toEqual({});
  });

  test.each([
    ["right_now", "turn-1"],
    ["next_step", undefined],
  ] as const)("a follow-up for %s names the turn %s", async (timing, expectedTurn) => {
    const page = await startPage([]);
    editDraft("draft", { text: " stop " });
    await sendDraft(
      "draft",
      { sessionId: "migrate" },
      {
        queue: page.world.sessions.find(({ id }) => id === "migrate")!.followUps!,
        timing,
      },
    );
    expect(page.sent("follow_up")).toEqual([
      { sessionId: "migrate", action: { kind: "add", text: "stop", timing, expectedTurn } },
    ]);
  });

  test.each([
    [
      "checkout",
      { mode: "interrupt" },
      "A request arrived. Review your message and send it again.",
    ],
    ["limits", { request: cards.risky }, "The request changed. Check the latest card."],
    ["missing", { mode: "interrupt" }, "That session is gone."],
  ] as const)(
    "a draft that cannot go to %s stays, with the reason",
    async (sessionId, delivery, error) => {
      await startPage([cards.command]);
      editDraft("draft", { text: "keep me" });
      expect(await sendDraft("draft", { sessionId }, delivery)).toBe(false);
      expect(readDraft("draft")).toMatchObject({ text: "keep me", sending: false, error });
    },
  );
});

test.each([
  [[file(), file("application/pdf", 10_485_760)], undefined],
  [Array.from({ length: 5 }, () => file()), "Attach up to 4 files at a time."],
  [[file("text/html")], "Choose a PNG, JPEG, WebP, GIF, PDF or text file."],
  [[file("image/png", 0)], "Choose a nonempty file up to 10 MB."],
  [[file("image/png", 10_485_761)], "Choose a nonempty file up to 10 MB."],
])("checking attachments %#", (files, problem) => expect(checkAttachments(files)).toBe(problem));

test.each([
  ["the usual data folder", ["/home/sam/.pelko/inbox/ab/1"], 1],
  ["a data folder elsewhere", ["/srv/my data/inbox/ab/1", "/srv/my data/inbox/ab/2"], 2],
  ["another chat's folder", ["/home/sam/.pelko/inbox/other/1"], 0],
  ["two data folders", ["/a/inbox/ab/1", "/b/inbox/ab/2"], 0],
  ["one file twice", ["/a/inbox/ab/1", "/a/inbox/ab/1"], 0],
])("an attachment list in %s", (_, paths, count) => {
  const message = `Look\n\nAttached:\n${paths.map((path) => `- ${path}${"0".repeat(31)}.png`).join("\n")}`;
  expect(splitAttachments(message, "a:b")).toMatchObject({
    count,
    text: count > 0 ? "Look" : message,
  });
});

test.each([
  ["see @sr|c/old next", "see @new |next"],
  ["/re|", "/new |"],
  ["then /re|", undefined],
  ["sam@exa|mple.com", undefined],
])("completing %j", (typed, result) => {
  const value = typed.replace("|", "");
  const token = tokenAt(value, typed.indexOf("|"));
  const done = token && complete(value, token, "new");
  expect(done && `${done.value.slice(0, done.caret)}|${done.value.slice(done.caret)}`).toBe(result);
});

test("a quote goes in front of the draft", () =>
  expect(withQuote(" a\nb\n", "why?")).toBe("> a\n> b\n\nwhy?"));

describe("dictation", () => {
  type Message = [kind: string, text: string];

  /** A dictation whose commands reach the back end, and a record of what reached the input. */
  async function dictate() {
    const page = await startPage([]);
    for (const command of ["start_dictation", "stop_dictation"]) page.answer(command, null);
    const seen: string[] = [];
    const dictation = new Dictation({
      onPhase: (phase) => seen.push(phase ?? "ended"),
      onTranscript: (text) => seen.push(`text ${text}`),
      onDictating: (on) => seen.push(on ? "on" : "off"),
      onError: (text) => text && seen.push(`error ${text}`),
    });
    const started = (at: number) =>
      page.sent("start_dictation")[at] as { token: number; events: (message: Message) => void };
    return { page, seen, dictation, started };
  }

  test("listens, gives the text once it is finished, and may then start again", async () => {
    const { page, seen, dictation, started } = await dictate();
    dictation.toggle();
    await settle();
    const { token, events } = started(0);
    events(["listening", ""]);
    dictation.toggle();
    await settle();
    expect(page.sent("stop_dictation")).toEqual([{ token, cancel: false }]);
    events(["text", "Run the tests"]);
    expect(seen).toEqual([
      "on",
      "Starting…",
      "Listening…",
      "Transcribing…",
      "ended",
      "off",
      "text Run the tests",
    ]);

    dictation.toggle();
    await settle();
    expect(started(1).token).not.toBe(token);
  });

  test("a cancel ends it at once, and what its recogniser says later is dropped", async () => {
    const { page, seen, dictation, started } = await dictate();
    dictation.toggle();
    dictation.cancel();
    await settle();
    const { token, events } = started(0);
    expect(page.sent("stop_dictation")).toEqual([{ token, cancel: true }]);
    events(["text", "late"]);
    events(["cancelled", ""]);
    expect(seen).toEqual(["on", "Starting…", "ended", "off"]);
  });

  test.each([
    ["the shell's sentence", null, "Allow microphone access for Pelko in System Settings."],
    ["its own sentence when it cannot start", "refused", "Couldn’t start dictation."],
  ])("a failure ends it with %s", async (_, refusal, sentence) => {
    const { page, seen, dictation, started } = await dictate();
    if (refusal) page.fail("start_dictation", refusal);
    dictation.toggle();
    await settle();
    if (!refusal) started(0).events(["error", sentence]);
    expect(seen.slice(-3)).toEqual(["ended", "off", `error ${sentence}`]);
  });
});
