import { randomUUID } from "node:crypto";
import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { expect, test } from "vitest";
import type { AppState, Card } from "../../app/web/src/backend/records";
import { askForReply } from "./support/claude";
import { Drive } from "./support/drive";
import { ScratchHome } from "./support/home";
import { type Hook, type HookResult, HookSession } from "./support/hook";

// The full run: PELKO_CRASH_KILLS=200. A failure prints its seed; PELKO_CRASH_SEED replays it.
const kills = Number(process.env.PELKO_CRASH_KILLS ?? 10);
const seed = Number(process.env.PELKO_CRASH_SEED ?? Math.floor(Math.random() * 2 ** 31));
const chatsAtOnce = 3;
/** How often the user leaves a card for later, and how often a kill follows a card within moments. */
const leftForLater = 0.25;
const killsRightAfterACard = 0.4;
const longestWaitAfterACard = 300;

/** A small seeded generator, so that the moments of the kills and the choices can be replayed. */
function generator(state: number): () => number {
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

class Killed extends Error {}

/**
 * A card on show that nobody has started to answer. It is on show from the moment that the deck
 * shows it, which may come before its Stop hook hears back: from then on a crash must not lose it.
 */
interface OnShow {
  /** When the deck first showed it, by `performance.now()`. */
  since: number;
  /** The Stop hook that waits for a reply to it, once there is one. */
  waiting?: Hook;
}

/** A reply that the user sent: once `answer` has returned, it must reach the agent or a notice. */
interface Reply {
  text: string;
  chat: HookSession;
  /** What the Stop hook that waited for it gave the agent; the hook started before the answer. */
  woken: Promise<HookResult>;
  delivered: boolean;
  /** What the agent was given when it asked for the reply, for a failure to show. */
  given?: string;
}

/** The files of the data folder, each one readable, and none of them set aside. */
function checkFiles(home: ScratchHome, kill: number): void {
  const names = fs.readdirSync(home.data);
  const context = `after kill ${kill} (PELKO_CRASH_SEED=${seed})`;
  expect(
    names.filter((name) => name.includes(".unreadable-")),
    context,
  ).toEqual([]);
  for (const name of names.filter((name) => name.endsWith(".json"))) {
    const text = home.read(`.pelko/${name}`);
    expect(() => text.trim() && JSON.parse(text), `${name} ${context}`).not.toThrow();
  }
}

test(
  `killed at ${kills} random moments, Pelko starts again and loses no reply`,
  async () => {
    const random = generator(seed);
    const home = new ScratchHome();
    const replies: Reply[] = [];
    // What the user took back by undo before a kill, which must reach neither an agent nor a card.
    const takenBack: string[] = [];
    // What the agents were given as answers.
    const heard: string[] = [];
    // The cards on show that nobody has started to answer, by title.
    const unanswered = new Map<string, OnShow>();
    // The titles of the cards whose Stop hooks were sent in this round and have not shown yet.
    const coming = new Set<string>();
    // Those that were on show at a kill and did not come back, with their age then.
    const lostCards: string[] = [];
    let cardsAtKills = 0;
    let shownInRound: () => void = () => {};
    let alive = true;
    let killed: Promise<never> = new Promise(() => {});
    let drive: Drive;
    // Waits for a promise, but no longer than until the application is killed.
    const unlessKilled = <T>(promise: Promise<T>) => Promise.race([promise, killed]);

    // Polls the running application; gives up when it has been killed.
    const poll = async <T>(probe: (deck: Card[]) => T | undefined): Promise<T> => {
      for (;;) {
        if (!alive) throw new Killed();
        const found = probe((await drive.state()).deck);
        if (found !== undefined) return found;
        await sleep(20);
      }
    };

    const deliver = async (reply: Reply) => {
      const { output } = await reply.chat.send("PreToolUse", {
        tool_name: askForReply.tool,
        tool_input: askForReply.input,
      });
      const answers = JSON.stringify(output?.hookSpecificOutput?.updatedInput?.answers ?? "");
      heard.push(answers);
      reply.given = answers;
      if (answers.includes(reply.text)) reply.delivered = true;
    };

    const showing = (title: string) => {
      if (!coming.delete(title)) return;
      unanswered.set(title, { since: performance.now() });
      shownInRound();
    };

    // After a kill: every file is readable and every card that was on show is back.
    const checkRestart = async (kill: number, killedAt: number) => {
      checkFiles(home, kill);
      const { deck } = await drive.state();
      cardsAtKills += unanswered.size;
      for (const [title, { since }] of unanswered) {
        if (deck.some((card) => card.title === title)) continue;
        const age = ((killedAt - since) / 1000).toFixed(2);
        lostCards.push(`"${title}", ${age} s old at kill ${kill} (PELKO_CRASH_SEED=${seed})`);
      }
      // Their agents go, as new ones come.
      await Promise.all([...unanswered.values()].map(({ waiting }) => waiting?.kill()));
      unanswered.clear();
      coming.clear();
      if (kill > 0 && kill % 20 === 0) {
        console.log(`${kill} kills, ${replies.length} replies, ${deck.length} cards on show`);
      }
    };

    // Undo takes back the latest answer, whichever chat it was for, so answers go one at a time.
    let answers = Promise.resolve();
    const answering = (answer: () => Promise<void>) => {
      const done = answers.then(answer);
      answers = done.catch(() => {});
      return done;
    };

    // One agent's turns: each ends in a card that the user answers with a reply, sometimes undone
    // and sent again, and the reply goes back through the Stop hook that waited. Now and then the
    // user leaves a card for later, and the agent waits.
    const converse = async (chat: HookSession) => {
      for (let turn = 0; alive; turn++) {
        const message = `Shall I go on with ${chat.id}, step ${turn}?`;
        await chat.send("UserPromptSubmit", { prompt: "Go on", prompt_id: randomUUID() });
        await chat.send("PreToolUse", { tool_name: "Bash", tool_input: { command: "make" } });
        coming.add(message);
        await chat.send("Stop", { last_assistant_message: message });
        // Pelko answered the hook before it was killed; had it been killed first, the hook would
        // have ended only after the kill, and the card counts only if the deck showed it.
        if (!alive) return;
        showing(message);
        const shown = unanswered.get(message)!;
        shown.waiting = chat.start("Stop", { last_assistant_message: message }, { wait: true });
        const waiting = shown.waiting;
        const card = await poll((deck) =>
          deck.find((card) => card.title === message && card.allowNote),
        );
        if (random() < leftForLater) return;
        const reply: Reply = {
          text: `Reply ${randomUUID()}`,
          chat,
          woken: waiting.result,
          delivered: false,
        };
        await answering(async () => {
          unanswered.delete(message);
          if (random() < 0.3) {
            const mistake = `Never mind ${randomUUID()}`;
            await drive.answer(card, "reply", { note: mistake });
            await drive.call("undo");
            takenBack.push(mistake);
          }
          await drive.answer(card, "reply", { note: reply.text });
        });
        replies.push(reply);
        const { exitCode } = await unlessKilled(waiting.result);
        if (exitCode === 2 && alive) await deliver(reply);
      }
    };

    let killedAt = 0;
    for (let kill = 1; kill <= kills; kill++) {
      if (random() < 0.2) {
        // Some kills come while Pelko starts, as it repairs and saves what the last one left.
        const starting = new Drive(home);
        await sleep(random() * 300);
        await starting.stop("SIGKILL");
      }
      drive = await Drive.start(home);
      await checkRestart(kill - 1, killedAt);
      drive.onEvent(({ event, payload }) => {
        if (event !== "state_changed" || !alive) return;
        for (const card of (payload as AppState).deck) showing(card.title);
      });
      alive = true;
      let endRound: () => void = () => {};
      killed = new Promise((_, reject) => (endRound = () => reject(new Killed())));
      killed.catch(() => {});
      const chats = Array.from(
        { length: chatsAtOnce },
        (_, index) => new HookSession(home, `chat-${kill}-${index}`),
      );
      const aCardShows = new Promise<void>((resolve) => (shownInRound = resolve));
      const flows = chats.map((chat) => converse(chat).catch(() => {}));
      if (random() < killsRightAfterACard) {
        // Before the card could have been saved after a delay; often at once, in the moment
        // between the card's showing and its hook's hearing back.
        await aCardShows;
        if (random() < 0.5) await sleep(random() * longestWaitAfterACard);
      } else {
        // Most kills fall inside the five seconds in which an answer is held back for undo.
        await sleep(random() * 7000);
      }
      alive = false;
      killedAt = performance.now();
      endRound();
      await drive.stop("SIGKILL");
      let patience: NodeJS.Timeout | undefined;
      const stalled = new Promise((_, reject) => {
        const error = new Error(`the hooks hang after kill ${kill} (PELKO_CRASH_SEED=${seed})`);
        patience = setTimeout(() => reject(error), 30_000);
      });
      await Promise.race([Promise.all(flows), stalled]);
      clearTimeout(patience);
    }

    drive = await Drive.start(home);
    await checkRestart(kills, killedAt);
    console.log(`${cardsAtKills} cards on show at ${kills} kills, ${lostCards.length} lost`);
    expect(lostCards).toEqual([]);
    const { deck } = await drive.state();
    const noticed = (reply: Reply) => deck.some((card) => card.body?.includes(`“${reply.text}”`));
    for (const reply of replies.filter((reply) => !reply.delivered && !noticed(reply))) {
      // A reply handed to its Stop hook just before a kill reaches the agent at its next step.
      const { exitCode } = await Promise.race([reply.woken, sleep(100, { exitCode: null })]);
      if (exitCode === 2) await deliver(reply);
    }
    const lost = replies.filter((reply) => !reply.delivered && !noticed(reply));
    const story = async ({ text, chat, woken, given }: Reply) => {
      const { exitCode } = await Promise.race([woken, sleep(100, { exitCode: "waiting" })]);
      const cards = deck.filter((card) => card.sessionId === chat.id);
      const lines = drive.stderr.split("\n").filter((line) => line.includes(chat.id));
      return [
        `${chat.id}: ${text}`,
        `  its Stop hook: ${exitCode}; the agent was given: ${given ?? "nothing"}`,
        ...cards.map((card) => `  card: ${card.title} ${card.body ?? ""}`),
        ...lines.map((line) => `  ${line}`),
      ].join("\n");
    };
    expect(await Promise.all(lost.map(story)), `PELKO_CRASH_SEED=${seed}`).toEqual([]);
    const undone = takenBack.filter(
      (text) =>
        heard.some((answers) => answers.includes(text)) ||
        deck.some((card) => card.body?.includes(text)),
    );
    expect(undone, `PELKO_CRASH_SEED=${seed}`).toEqual([]);
    expect(replies.length).toBeGreaterThan(kills / 2);
  },
  60_000 + kills * 10_000,
);
