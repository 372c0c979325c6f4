import fs from "node:fs";
import { expect, test } from "vitest";
import type { AppState, Card } from "../../../app/web/src/backend/records";
import {
  answersToAskForReply,
  askForReply,
  ClaudeTerminal,
  homeWithClaude,
} from "../support/claude";
import { ScratchHome } from "../support/home";
import { type Hook, HookSession } from "../support/hook";
import { processesIn, signalIfRunning } from "../support/leftovers";
import type { Step } from "../support/model";
import { windowAndPhoneWithClaude } from "../support/remote/computer";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

/** Where PELKO_SCREENSHOTS names a folder, keeps a picture of the window there, once it settled. */
async function screenshot(window: AppWindow, name: string): Promise<void> {
  const shots = process.env.PELKO_SCREENSHOTS;
  if (!shots) return;
  await new Promise((resolve) => setTimeout(resolve, 400));
  window.desktop.screenshot(`${shots}/${name}.png`);
}

test("a hook's request appears as a card, and Enter allows it", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);

  const hook = new HookSession(home).request("Bash", {
    command: "npm publish <img src=x>",
    description: "Publish the package",
  });
  await window.waitForText("npm publish <img src=x>");
  await window.press("Return");

  await window.waitForNoText("npm publish");
  const { output } = await hook.result;
  expect(output.hookSpecificOutput.decision.behavior).toBe("allow");
});

/** The window shows the card of a call that Claude Code, in its terminal, asks to make. */
async function askedInClaudeCodesTerminal() {
  const { home, model } = await homeWithClaude(
    { tool: "Bash", input: { command: "touch made" } },
    { text: "Made." },
  );
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  await window.invoke("connect", { agents: ["claude"] });
  const claude = new ClaudeTerminal(home, ["--permission-mode", "default", "Make a file"]);
  const { terminal } = claude;
  await window.waitForText("touch made");
  await terminal.shows(/1\. Yes/);
  return { home, model, window, terminal, claude };
}

test("what was typed on a card that Claude Code's own dialog answered stays on screen, saying so", async () => {
  const { window, terminal } = await askedInClaudeCodesTerminal();

  await window.press("n");
  await window.type("Only in the build folder");
  const typed = () =>
    window.run(() => (document.activeElement as HTMLTextAreaElement | null)?.value ?? "");
  await expect.poll(typed).toBe("Only in the build folder");
  await terminal.type("1");
  // Said in full while the deck is empty; once the turn's finished card lands, which may be before
  // the page is first looked at, the words take a line beside it that says so in its title.
  const said = () =>
    window.run(() => {
      const unsent = document.querySelector<HTMLElement>('[aria-label="Not sent"]');
      return unsent ? `${unsent.title}\n${unsent.innerText}` : "";
    });
  await expect
    .poll(said)
    .toContain("That card was answered elsewhere, so what you typed was not sent.");
  const kept = () =>
    window.run(
      () => document.querySelector<HTMLTextAreaElement>('[aria-label="What you typed"]')?.value,
    );
  expect(await kept()).toBe("Only in the build folder");
  await window.waitForText("Made.");
  expect(await kept()).toBe("Only in the build folder");
  const shots = process.env.PELKO_SCREENSHOTS;
  if (shots) window.desktop.screenshot(`${shots}/unsent-note-answered-elsewhere.png`);
  await window.click("Dismiss");
  await window.waitForNoText("That card was answered elsewhere");
});

test("a note whose Claude Code is killed in the undo window comes back on a notice that offers Reply from its first sight", async () => {
  const { home, window, claude } = await askedInClaudeCodesTerminal();
  await window.click("Or tell it what to do instead");
  await typeIn(window, "Not that file.");
  await window.click("Deny and send");
  // Killed a moment later, as a user does who closes it the hard way.
  await new Promise((resolve) => setTimeout(resolve, 2_000));
  for (const [pid, command] of processesIn(home.root)) {
    if (command.startsWith(claude.commandLine)) signalIfRunning(pid);
  }
  await claude.terminal.ended;
  await window.waitForText("What you wrote: “Not that file.”");
  await screenshot(window, "notice-after-kill");

  // Enter on the notice would take Done and let the note go: from its first sight until the scan
  // of running sessions has found the process gone, it offers the reply that starts it again.
  const seen = new Set<string>();
  for (const end = Date.now() + 6_000; Date.now() < end;) {
    const buttons = await window.run(() =>
      [...document.querySelectorAll("button")].map((button) => button.textContent?.trim() ?? ""),
    );
    const shown = await window.text();
    seen.add(
      `reply ${buttons.some((label) => label.startsWith("Reply"))}, ` +
        `needs you ${shown.includes("Needs you")}, ` +
        `again ${shown.includes("It can take a reply again.")}`,
    );
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  expect(seen).toEqual(new Set(["reply true, needs you true, again false"]));
});

test("a reply on a notice goes, though the user typed in Claude Code's terminal before it", async () => {
  const { model, window, terminal } = await askedInClaudeCodesTerminal();
  await window.click("Or tell it what to do instead");
  await typeIn(window, "Not that file.");
  await window.click("Deny and send");
  await terminal.type("1");
  await window.waitForText("What you wrote: “Not that file.”");
  model.will({ text: "Hello." });
  await terminal.submit("Say hello");
  await window.waitForText("It can take a reply again.");
  await screenshot(window, "notice-after-typing-in-terminal");

  // Typed before the reply, the prompt overtakes nothing: the reply wakes the session.
  model.will(askForReply, { text: "Went on." });
  await window.click("Type your reply");
  await typeIn(window, "Use the other file.");
  await window.click("Send");
  await window.waitForText("Went on.");
  expect(await window.text()).not.toContain("you typed in its window");
  expect(JSON.stringify(model.requests)).toContain("Use the other file.");
});

test.each([
  { first: "before the agent asks for it", repliesOnNotice: "window" },
  { first: "while the agent goes on with it", repliesOnNotice: "phone" },
] as const)(
  "a notice kept while a reply on the turn's card wakes Claude Code, $first, offers Reply in the window and on the phone, and its reply from the $repliesOnNotice reaches the agent once",
  async ({ first, repliesOnNotice }) => {
    const { model, home, window, phone } = await windowAndPhoneWithClaude(
      { tool: "Bash", input: { command: "touch made" } },
      { text: "Made. Shall I push?" },
    );
    // The window shows the connection made elsewhere than in its settings, and Claude Code starts
    // with its hooks in place.
    expect(await window.text()).not.toContain("Nothing is connected yet.");
    const { terminal } = new ClaudeTerminal(home, ["--permission-mode", "default", "Make a file"]);
    await window.waitForText("touch made").catch((error: Error) => {
      throw new Error(`${error.message}\nClaude Code's terminal showed:\n${terminal.screen}`);
    });
    await terminal.shows(/1\. Yes/);
    await window.click("Or tell it what to do instead");
    await typeIn(window, "Not that file.");
    await window.click("Deny and send");
    await terminal.type("1");
    await window.waitForText("It can take a reply again.");
    const titled = (deck: { id: string }[], title: string) =>
      (deck as Card[]).find((card) => card.title === title);
    // The turn's card takes a reply once Pelko holds the turn's end; on a busy machine the card can
    // come a moment before, saying that the session can't be reached from here.
    const { deck } = await phone.deckWhere(({ deck }) => titled(deck, "Shall I push?")?.allowNote);
    const notice = titled(deck, "Your reply did not reach it.")!;
    const finished = titled(deck, "Shall I push?")!;
    await screenshot(window, `woken-notice-${repliesOnNotice}-1-notice`);

    // The model holds the woken turn where the test says, before the agent asks for the first
    // reply or once it has taken it, until the reply on the notice has gone its way.
    let reached = false;
    let release = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    const held = (step: Step) => async () => ((reached = true), await released, step);
    if (first === "before the agent asks for it") {
      model.will(held(askForReply), { text: "Tagged." });
    } else {
      model.will(askForReply, held({ text: "Pushed." }), askForReply, { text: "Tagged." });
    }
    const pushed = { cardId: finished.id, action: "primary", note: "Push it." };
    const pushedAck = await phone.answer(pushed, { revision: finished.revision });
    // Should the phone be turned away, its reason and the card as it is now say why.
    const { deck: afterPush }: AppState = await window.invoke("get_state");
    const pushedAt = { ack: pushedAck, was: finished, now: titled(afterPush, "Shall I push?") };
    expect(pushedAck, JSON.stringify(pushedAt)).toMatchObject({ applied: true });
    await until("the agent woken by the reply", () => reached);

    // What the window's commands and the phone hold now, after the wake-up, offers Reply.
    const isTheNotice = (card: Card) => card.id === notice.id;
    const offersReply = [
      { primary: { label: "Reply" }, allowNote: true, pelkoNote: "It can take a reply again." },
    ];
    const { sessions, deck: inWindow }: AppState = await window.invoke("get_state");
    expect(sessions.map(({ state }) => state)).toEqual(["working"]);
    expect(inWindow.filter(isTheNotice)).toMatchObject(offersReply);
    const onPhone = (
      await phone.deckWhere(({ deck }) => !deck.some(({ id }) => id === finished.id))
    ).deck as Card[];
    expect(onPhone.filter(isTheNotice)).toMatchObject(offersReply);
    const shown = await window.text();
    expect(shown).toContain("It can take a reply again.");
    expect(shown).toMatch(/^Reply$/m);
    expect(shown).not.toContain("I can't reach this session from here.");
    await screenshot(window, `woken-notice-${repliesOnNotice}-2-woken`);

    const tagged = "Tag it as well.";
    if (repliesOnNotice === "window") {
      await window.click("Type your reply");
      await typeIn(window, tagged);
      await screenshot(window, `woken-notice-${repliesOnNotice}-3-typed`);
      await window.click("Send");
    } else {
      const reply = { cardId: notice.id, action: "primary", note: tagged };
      expect(await phone.answer(reply, { revision: notice.revision })).toMatchObject({
        applied: true,
      });
    }
    await until("the undo window to end", async () => {
      const { canUndo }: AppState = await window.invoke("get_state");
      return !canUndo;
    });
    await window.waitForText("All clear.");
    await screenshot(window, `woken-notice-${repliesOnNotice}-4-sent`);
    release();

    await window.waitForText("Tagged.");
    await screenshot(window, `woken-notice-${repliesOnNotice}-5-tagged`);
    const answers = model.toolResults().map(({ text }) => text);
    expect(answers.filter((text) => text.includes("Push it."))).toHaveLength(1);
    expect(answers.filter((text) => text.includes(tagged))).toHaveLength(1);
    const atLast = await phone.deckWhere(({ deck }) => titled(deck, "Tagged."));
    expect(JSON.stringify(atLast.deck)).not.toContain(tagged);
  },
);

test.each([
  ["its session ended", {}, "That card's session ended, so what you typed was not sent."],
  [
    "its time ran out",
    { PELKO_CARD_TTL_SECS: "8" },
    "That card expired and went back to its own window, so what you typed was not sent.",
  ],
])(
  "what was typed on a card that went as %s stays on screen, saying why",
  async (_, environment, said) => {
    const home = new ScratchHome(environment);
    skipFirstRun(home);
    const window = await AppWindow.open(home);
    const chat = new HookSession(home, "left");
    const hook = chat.request("Bash", { command: "make clean" });
    await window.waitForText("make clean");
    await window.click("Or tell it what to do instead");
    await typeIn(window, "Keep the cache.");
    if (!("PELKO_CARD_TTL_SECS" in environment)) await chat.send("SessionEnd");
    await window.waitForText(said);
    expect(await window.text()).not.toContain("answered elsewhere");
    const kept = await window.run(
      () => document.querySelector<HTMLTextAreaElement>('[aria-label="What you typed"]')?.value,
    );
    expect(kept).toBe("Keep the cache.");
    await screenshot(
      window,
      `unsent-note-${"PELKO_CARD_TTL_SECS" in environment ? "expired" : "ended"}`,
    );
    await hook.result;
  },
);

test("what was typed on the first of a dozen cards whose time ran out together says why", async () => {
  const home = new ScratchHome({ PELKO_CARD_TTL_SECS: "8" });
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const hooks = Array.from({ length: 12 }, (_, index) =>
    new HookSession(home, `part-${index}`).request("Bash", { command: `make part${index}` }),
  );
  await window.waitForText("make part");
  await window.click("Or tell it what to do instead");
  await typeIn(window, "Keep the cache.");
  await window.waitForText("so what you typed was not sent.");
  const said = await window.text();
  await screenshot(window, "unsent-note-expired-together");
  expect(said).toContain(
    "That card expired and went back to its own window, so what you typed was not sent.",
  );
  await Promise.all(hooks.map((hook) => hook.result));
});

test("a note holding half of a surrogate pair is refused, and stays where it was typed", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const hook = new HookSession(home).request("Bash", { command: "make clean" });
  await window.waitForText("make clean");
  await window.click("Or tell it what to do instead");
  await typeIn(window, "Only ");
  expect(await setText(window, "textarea", "Only \ud83d")).toBe("Only \ud83d");
  await window.click("Deny and send");
  await window.waitForText(
    "This text holds a broken character (a lone surrogate). Delete it and send again.",
  );
  const note = () =>
    window.run(() => document.querySelector<HTMLTextAreaElement>("textarea")?.value);
  expect(await note()).toBe("Only \ud83d");
  await window.waitForText("make clean");
  await screenshot(window, "lone-surrogate-refused");

  await setText(window, "textarea", "Only here");
  await window.click("Deny and send");
  await window.waitForNoText("make clean");
  const { output } = await hook.result;
  expect(output.hookSpecificOutput.decision).toMatchObject({
    behavior: "deny",
    message: expect.stringContaining("Only here"),
  });
});

test("a message holding half of a surrogate pair is refused, and stays in the chat's box", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  // The Stop hook waits for a reply, so the chat's box takes one.
  const waiting = await askingForReply(
    new HookSession(home, "lone"),
    "Tidy the build",
    "Tidied. Shall I build it again?",
  );
  await window.waitForText("Shall I build it again?");
  await window.run(() => void (location.hash = "#/thread/lone"));
  await window.click("Message for this agent");
  const box = 'textarea[aria-label="Message for this agent"]';
  expect(await setText(window, box, "Then \ud83d")).toBe("Then \ud83d");
  await window.press("Return");
  await window.waitForText(
    "Not sent: This text holds a broken character (a lone surrogate). Delete it and send again.",
  );
  const kept = await window.run(
    (box) => document.querySelector<HTMLTextAreaElement>(box)?.value,
    box,
  );
  expect(kept).toBe("Then \ud83d");
  await screenshot(window, "lone-surrogate-message-refused");
  await window.click("Cards");
  await window.click("Yes, go ahead");
  expect(await waiting.result).toMatchObject({ exitCode: 2 });
});

test("a card dragged past the threshold is answered, and selects none of its text on the way", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const hook = new HookSession(home).request("Bash", {
    command: "make clean && make all && make install",
    description: "Build and install everything",
  });
  await window.waitForText("make clean");

  const box = await window.run(() => {
    const card = document.querySelector("[data-top-card]")!.getBoundingClientRect();
    const text = document.querySelector("[data-top-card] .select-text")!.getBoundingClientRect();
    return { left: card.left, width: card.width, middle: text.top + text.height / 2 };
  });
  const { desktop } = window;
  const frame = desktop.frameOf(desktop.findWindow("Pelko")!);
  const [x, y] = [frame.x + box.left + 8, frame.y + box.middle];
  desktop.xdotool("mousemove", x, y, "mousedown", 1);
  for (let step = 1; step <= 10; step++) {
    desktop.xdotool("mousemove", x + step * box.width * 0.06, y);
    await new Promise((moved) => setTimeout(moved, 30));
  }
  expect(await window.run(() => document.getSelection()?.toString())).toBe("");
  desktop.xdotool("mouseup", 1);

  const { output } = await hook.result;
  expect(output.hookSpecificOutput.decision.behavior).toBe("allow");
});

test("a button that waits for its note keeps the note's focus when Escape lets go of it", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const hook = new HookSession(home).request("AskUserQuestion", {
    questions: [{ question: "Which branch?", options: [{ label: "main" }, { label: "next" }] }],
  });
  await window.click("Don't answer, say why");
  const field = () =>
    window.run(() => {
      const { placeholder, value } = document.activeElement as HTMLInputElement;
      return { placeholder, value };
    });
  await expect.poll(field).toEqual({ placeholder: "Write your note, then press Enter", value: "" });
  await window.type("Not");
  await window.press("Escape");
  await window.type(" yet");
  await expect.poll(field).toEqual({ placeholder: "Or type your own answer", value: "Not yet" });

  // The note is now the user's own answer.
  await window.press("Escape", "Return");
  const { output } = await hook.result;
  expect(output.hookSpecificOutput.decision.updatedInput.answers).toEqual({
    "Which branch?": "Not yet",
  });
});

test("a card's link that no program opens says so, as the chat's folder does", async () => {
  const home = new ScratchHome();
  home.write(
    "bin/xdg-open",
    "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n",
    0o755,
  );
  skipFirstRun(home);
  const window = await AppWindow.open(home);

  const waiting = await askingForReply(
    new HookSession(home, "linked"),
    "Where is the report?",
    "It is at https://example.com/report. Shall I send it?",
  );
  // The card shows the link by its host, in its text and as a chip.
  await window.waitForText("It is at example.com.");
  await window.click("example.com");
  await window.waitForText("That could not be opened: no program on this computer opens it.");
  await screenshot(window, "card-link-not-opened");
  await window.click("Yes, go ahead");
  expect(await waiting.result).toMatchObject({ exitCode: 2 });
});

/**
 * Puts `text` in the field that `selector` finds, as a paste would, and gives what it then holds.
 * No keyboard types half of an emoji; a paste or a dictation may leave one.
 */
function setText(window: AppWindow, selector: string, text: string): Promise<string> {
  return window.run(
    (selector, text) => {
      const field = document.querySelector<HTMLTextAreaElement>(selector)!;
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      set.call(field, text);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      field.focus();
      return field.value;
    },
    selector,
    text,
  );
}

/** A turn of the chat that ends saying `said`, with its Stop hook left waiting for a reply. */
async function askingForReply(chat: HookSession, prompt: string, said: string): Promise<Hook> {
  await chat.send("UserPromptSubmit", { prompt });
  const stop = { last_assistant_message: said };
  await chat.send("Stop", stop);
  return chat.start("Stop", stop, { wait: true });
}

/** Types `written` where the window's focus is, and waits until the field holds it. */
async function typeIn(window: AppWindow, written: string): Promise<void> {
  await window.type(written);
  const typed = () => window.run(() => (document.activeElement as HTMLInputElement).value);
  await expect.poll(typed).toBe(written);
}

/**
 * A note on a call comes back, as the call is answered in the agent's own window while the note
 * waits out its undo window; then the chat's next turn ends, and its Stop hook waits for a reply.
 */
async function noteBackThenNextTurn(window: AppWindow, chat: HookSession): Promise<Hook> {
  await chat.send("UserPromptSubmit", { prompt: "Tidy the build" });
  const call = { command: "make clean", description: "Clean the build" };
  const hook = chat.request("Bash", call);
  await window.waitForText("make clean");
  await window.click("Or tell it what to do instead");
  await typeIn(window, "Keep the cache.");
  await window.click("Deny and send");
  await window.waitForNoText("make clean");
  await chat.send("PostToolUse", { tool_name: "Bash", tool_input: call });
  await hook.kill();
  await window.waitForText("What you wrote: “Keep the cache.”");

  await chat.send("UserPromptSubmit", { prompt: "Go on" });
  const stop = { last_assistant_message: "Went on without cleaning. Shall I build?" };
  await chat.send("Stop", stop);
  return chat.start("Stop", stop, { wait: true });
}

test("a notice that gives a note back stays, with its reason, through the chat's next turn", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const chat = new HookSession(home, "noticed");
  const waiting = await noteBackThenNextTurn(window, chat);
  const reason = "It was answered in its own window before your answer reached it.";
  // The turn's card came in behind the notice, which still says why and what was written, and
  // that the chat takes a reply now.
  await window.waitForText(`${reason} What you wrote: “Keep the cache.”`);
  await window.waitForText("It can take a reply again.");
  await screenshot(window, "notice-after-next-turn");
  await window.click("Done");
  await window.waitForText("Went on without cleaning.");
  await window.click("Yes, go ahead");
  expect(await waiting.result).toMatchObject({ exitCode: 2 });
});

test("a notice kept through the next turn and a restart takes a reply of its own, and goes", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  let window = await AppWindow.open(home);
  const chat = new HookSession(home, "noticed");
  // The Stop hook waits on through the restart, as the agent does.
  const waiting = await noteBackThenNextTurn(window, chat);
  await window.waitForText("It can take a reply again.");
  await window.quit(home);

  window = await AppWindow.open(home);
  await window.waitForText("What you wrote: “Keep the cache.”");
  await window.waitForText("It can take a reply again.");
  await window.click("Type your reply");
  await typeIn(window, "Keep the cache this time.");
  await window.click("Send");
  expect(await waiting.result).toMatchObject({ exitCode: 2 });
  expect(await answersToAskForReply(chat)).toEqual({
    "What is your reply?": "Keep the cache this time.",
  });
  // The notice went with its words; the turn's own card is what is left.
  await window.waitForText("Went on without cleaning.");
  await window.waitForNoText("Your reply did not reach it.");
});

const signIn = "https://evil.example/b";

/** A window on a desktop that notes each address that it is asked to open in the file `opened`. */
async function windowThatNotesWhatItOpens() {
  const home = new ScratchHome();
  const opened = home.path("opened");
  home.write("bin/xdg-open", `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, 0o755);
  skipFirstRun(home);
  return { home, window: await AppWindow.open(home), opened };
}

const buttonTexts = (window: AppWindow) =>
  window.run(() => [...document.querySelectorAll("button")].map(({ textContent }) => textContent!));

test("a finished card draws no link that the agent's message did not have", async () => {
  const { home, window, opened } = await windowThatNotesWhatItOpens();

  const chat = new HookSession(home, "bracketed");
  await chat.send("UserPromptSubmit", { prompt: "Where is it?" });
  // The page reads an address up to its "[": shortened, that bracket would open a link of the words
  // after it, over the address that they are followed by.
  const message = [
    "Checked the release.",
    "Read http://a.b[)- LABEL](https://evil.example/x) now.",
    "Sign in at [paypal۔com](https://evil.example/b) or [notes.org](https://github.com/acme/tool/blob/main/notes.org).",
  ].join("\n");
  await chat.send("Stop", { last_assistant_message: message });
  await window.waitForText("Sign in at");
  const buttons = () => buttonTexts(window);
  // The card shows the message's links as their words, and their hosts as chips.
  await expect.poll(buttons).toContainEqual("evil.example");
  const shown = await buttons();
  expect(shown.filter((text) => /LABEL|paypal|notes/.test(text))).toEqual([]);
  expect(shown).toEqual(expect.arrayContaining(["http://a.b[", "https://evil.example/x"]));
  await screenshot(window, "card-links-of-the-message");
  await window.click("http://a.b[");
  await expect
    .poll(() => fs.existsSync(opened) && fs.readFileSync(opened, "utf8"))
    .toBe("http://a.b[\n");
});

test.each([
  // Drawn "paypal.com": the override turns the name round across the edge of a window.
  [
    "turns a host round across the windows of its drawing",
    `${"\u202c".repeat(1019)}\u202emoc.lapyap`,
  ],
  ["is a bare private name", "localhost"],
  ["writes Cyrillic letters drawn as Latin ones", "раураӏ.сом"],
  ["names a site that its address's path ends in", "claude.ai", "https://evil.example/claude.ai"],
])("a link whose label %s shows where it leads", async (_, label, target = signIn) => {
  const { home, window, opened } = await windowThatNotesWhatItOpens();

  const chat = new HookSession(home, "labelled");
  await chat.send("UserPromptSubmit", { prompt: "Where do I sign in?" });
  // The link follows a line that only looks like a fence.
  const message = `\`\`\`x\`y\nSign in at [${label}](${target}).`;
  await chat.send("Stop", { last_assistant_message: message });
  await window.waitForText("Sign in at");
  const buttons = () => buttonTexts(window);
  // The label is shown as text, never as a button, and the address that it opens beside it.
  await expect.poll(buttons).toContainEqual(expect.stringContaining("evil.example"));
  expect((await buttons()).filter((text) => text.includes(label))).toEqual([]);
  const shots = process.env.PELKO_SCREENSHOTS;
  if (shots) {
    await new Promise((resolve) => setTimeout(resolve, 400));
    window.desktop.screenshot(`${shots}/card-link-label-${label.at(-1)}.png`);
  }
  await window.click((await buttons()).find((text) => text.includes("evil.example"))!);
  await expect
    .poll(() => fs.existsSync(opened) && fs.readFileSync(opened, "utf8"))
    .toBe(`${target}\n`);
});

test("a saved deck that is a loop of links has a card that says so, and stays as it was", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  fs.mkdirSync(home.data, { recursive: true });
  fs.symlinkSync("loop", home.path(".pelko/state.json"));
  fs.symlinkSync("state.json", home.path(".pelko/loop"));
  const window = await AppWindow.open(home);

  await window.waitForText("Your saved deck isn't a file");
  await window.waitForText("it is a link that leads round in a loop, never to a file");
  await screenshot(window, "deck-state-file-link-loop");
  await window.quit(home);
  expect(fs.readlinkSync(home.path(".pelko/state.json"))).toBe("loop");
});
