import fs from "node:fs";
import path from "node:path";
import { describe, test } from "vitest";
import {
  askForReply,
  askWhatNext,
  ClaudeTerminal,
  installClaude,
  transcriptOf,
} from "../support/claude";
import type { ScratchHome } from "../support/home";
import { processesIn, signalIfRunning } from "../support/leftovers";
import { type ModelRequest, ScriptedModel, type Step } from "../support/model";
import { type Happened, type OwnStep, randomFrom, Walk, walkSeeds } from "../support/walk";

/**
 * Each prompt has the agent ask to make a file, and every fourth ask the user a question instead;
 * a refusal, the answer or the file ends its turn.
 */
function agentTurns(model: ScriptedModel) {
  let prompts = 0;
  const brain = (request: ModelRequest): Step => {
    const said = JSON.stringify(request.messages.at(-1)?.content ?? "");
    if (said.includes("the user has typed a reply")) return askForReply;
    if (said.includes("tool_result")) return { text: "Shall I go on?" };
    if (++prompts % 4 === 0) return askWhatNext;
    return { tool: "Bash", input: { command: `touch made-${prompts}` } };
  };
  model.will(...Array.from({ length: 200 }, () => brain));
}

const pause = () => new Promise((resolve) => setTimeout(resolve, 1_000));

/** What Claude Code wrote in the transcripts of its chats, one text a chat. */
function transcripts(home: ScratchHome): string[] {
  const projects = home.path(".claude/projects");
  if (!fs.existsSync(projects)) return [];
  return fs
    .readdirSync(projects, { recursive: true, encoding: "utf8" })
    .filter((file) => file.endsWith(".jsonl"))
    .map((file) => fs.readFileSync(path.join(projects, file), "utf8"));
}

/** Whether Claude Code wrote the text in the transcript of any of its chats. */
const transcriptsHold = (home: ScratchHome, text: string) =>
  transcripts(home).some((transcript) => transcript.includes(text));

/** The text of each call's result in a line of Claude Code's transcript. */
function resultsOf(line: string): string[] {
  let record: { message?: { content?: unknown } };
  try {
    record = JSON.parse(line);
  } catch {
    return [];
  }
  const content = record.message?.content;
  if (!Array.isArray(content)) return [];
  return content
    .filter((part) => part?.type === "tool_result")
    .map(({ content: result }) =>
      typeof result === "string"
        ? result
        : Array.isArray(result)
          ? result.map((part) => String(part?.text ?? "")).join("")
          : "",
    );
}

/**
 * Whether the text is the result of a call in a transcript of Claude Code's: the refusal that a
 * hook gave it. A Claude Code that quits before it asks its model with it keeps it there, and its
 * model reads it with the chat's next turn.
 */
const resultsHold = (home: ScratchHome, text: string) =>
  transcripts(home).some((transcript) =>
    transcript
      .split("\n")
      .some(
        (line) => line.includes(text) && resultsOf(line).some((result) => result.includes(text)),
      ),
  );

/**
 * Claude Code gives its model one answer of a Stop hook that blocks twice in a request: as the
 * hook's feedback in a reminder, and as a system message that names the hook's command. Words that
 * one hook carried are heard once, in the reminder.
 */
const isNoEcho = ({ role, content }: ModelRequest["messages"][number]) =>
  role !== "system" ||
  !(typeof content === "string" ? [content] : content.map(({ text }) => String(text))).some(
    (text) => text.startsWith("Stop hook blocking error from command:"),
  );

/** Claude Code's own dialog for a call, or for the agent's question, on its screen. */
const dialogs = [
  { shows: /1\. Yes/, answers: "the user allows the call in Claude Code's own dialog" },
  { shows: /1\. Another/, answers: "the user picks a choice in Claude Code's own question" },
];
const dialogOn = (screen: string) => dialogs.find(({ shows }) => shows.test(screen));

/**
 * Walks that once found a road that lost words or told them wrong, with the steps that they took to
 * it: one sent a message after Claude Code was killed, and heard the wrong reason; one replied on a
 * card of a chat that Pelko, started again, had taken for ended, after the user resumed the chat in
 * its terminal, and heard that it could not reach the chat; two heard that the user had typed in
 * Claude Code, where Pelko's own Claude Code took a reply or a message of the user's, given after
 * the reply or the draft that came back; one denied with a note the call that Pelko's own Claude
 * Code asked for, and quit before Claude Code had written the denial down; one replied on a
 * finished card as the chat was opened in a second terminal and left, and heard that the session
 * had ended. One more counted twice a follow-up that a Stop hook carried once, which Claude Code
 * shows its model twice. One sent a message after Claude Code, stopped with a note, was killed: the
 * Claude Code that Pelko resumed for it failed its turn before it took the message, which counted
 * as delivered. One sent a message to the chat of a Claude Code that was killed, once the user
 * had started Claude Code again on a new chat: the first chat's session had ended all the same.
 * One denied with a note the call that Pelko's own Claude Code asked for on such a first chat,
 * with a message queued behind it, and quit: Claude Code had shown the refusal, and was ended
 * before it wrote it down. The last answered a question of Pelko's own Claude Code on
 * such a chat, took the answer back and sent a message that stops the turn, and heard that the
 * question had been taken back.
 */
const saved = new Map([
  [1552307884, 9],
  [1520010173, 15],
  [685276550, 40],
  [1621965683, 40],
  [2115706317, 80],
  [343022013, 60],
  [690658343, 9],
  [1759931813, 9],
  [92455075, 9],
  [861362445, 20],
  [1603920820, 25],
]);
/** The walks among them that were found before the user did anything beside the steps. */
const alone = new Set([1552307884, 1520010173, 685276550, 1621965683, 2115706317]);
const seeds = walkSeeds(2, [...saved.keys()]);

describe("with the real Claude Code in its terminal, a random walk over what the user does", () => {
  test.each(seeds)("keeps the user's words, walk %i", { timeout: 480_000 }, async (seed) => {
    const model = await ScriptedModel.start();
    agentTurns(model);
    // Picks how the user answers Claude Code's own dialog, apart from the walk's choices, so that a
    // seed that never meets the dialog takes the road that it took before the dialog had two.
    const inTheDialog = randomFrom(seed ^ 0x2545f491);
    const walk = await Walk.start(seed, model, async (computer) => {
      installClaude(computer.home, model);
      // Pelko runs Claude Code of its own with the key of its environment, as it has where Claude
      // Code was set up before Pelko started.
      await computer.restart();
      await computer.statusWhere({ state: "connected" });
      // Claude Code reads its settings as it starts, so Pelko connects before.
      await computer.call("connect", { agents: ["claude"] });
      const start = (resume?: string) =>
        new ClaudeTerminal(
          computer.home,
          ["--permission-mode", "default", ...(resume ? [] : ["Go on"])],
          resume,
        );
      let claude = start();
      let running = true;
      /** Sends the signal to Claude Code, which runs in a session of the terminal's own. */
      const signal = (name: NodeJS.Signals) => {
        for (const [pid, command] of processesIn(computer.home.root)) {
          if (command.startsWith(claude.commandLine)) signalIfRunning(pid, name);
        }
      };
      const ends: { name: string; end: () => Promise<unknown> }[] = [
        { name: "Claude Code is killed", end: async () => signal("SIGKILL") },
        { name: "the user closes Claude Code's terminal", end: async () => signal("SIGHUP") },
        {
          name: "the user quits Claude Code with Ctrl+C",
          // The second press, while Claude Code says to press it again, quits; a dialog takes one.
          end: async () => {
            const { terminal } = claude;
            let ended = false;
            void terminal.ended.then(() => (ended = true));
            for (let presses = 0; !ended && presses < 10; presses++) {
              await terminal.type("\x03");
              await new Promise((resolve) => setTimeout(resolve, 300));
            }
          },
        },
      ];
      // The walk's step is that Claude Code ends; how it ends is picked as it does, apart from the
      // walk's choices, and a kill first, so that seeds that met a kill take their roads again.
      const ending = randomFrom(seed ^ 0x7feb352d);
      const killed = (): OwnStep => {
        let chosen: (typeof ends)[number] | undefined;
        const how = () => (chosen ??= ending.chance(0.5) ? ends[0]! : ending.pick(ends.slice(1)));
        return {
          get name() {
            return how().name;
          },
          // Ctrl+C in Claude Code's dialog first refuses the call there, as Esc does.
          get happened(): Happened[] {
            const inDialog = how() === ends[2] && dialogOn(claude.terminal.screen) !== undefined;
            return inDialog ? ["answeredInItsWindow", "agentEnded"] : ["agentEnded"];
          },
          run: async () => {
            await how().end();
            await claude.terminal.ended;
            running = false;
          },
        };
      };
      const startsAgain = (resumed: boolean): OwnStep => ({
        name: resumed
          ? "the user resumes the chat with claude --resume"
          : "the user starts Claude Code again on a new chat",
        run: async () => {
          claude = start(resumed ? claude.id : undefined);
          running = true;
          await pause();
        },
      });
      // Claude Code resumes only a chat that it has written down: one killed as it started is gone,
      // and "No conversation found" is all that claude --resume says of it.
      const written = () => {
        const transcript = transcriptOf(computer.home, claude.id);
        return (
          transcript !== undefined && fs.readFileSync(transcript, "utf8").includes('"type":"user"')
        );
      };
      return {
        permissionAnswers: ["deny", "stop", "primary"],
        widerAllows: ["session", "always"],
        worksWhilePelkoIsClosed: true,
        heard: () =>
          model.requests.map(({ messages }) => JSON.stringify(messages.filter(isNoEcho))),
        took: (text) => resultsHold(computer.home, text),
        wrote: (text) => transcriptsHold(computer.home, text),
        killed: () => (running ? killed() : undefined),
        chat: () => (running ? claude.id : undefined),
        ownSteps: () => {
          if (!running)
            return written() ? [startsAgain(false), startsAgain(true)] : [startsAgain(false)];
          const { terminal } = claude;
          const dialog = dialogOn(terminal.screen);
          if (dialog) {
            // Esc in the dialog refuses the call, or the question, and stops the turn.
            const refuses = inTheDialog.chance(0.4);
            return [
              {
                name: refuses ? "the user presses Esc in Claude Code's own dialog" : dialog.answers,
                happened: "answeredInItsWindow",
                // Claude Code runs no hook as the user stops its turn.
                endsTurnUntold: refuses,
                run: () => terminal.type(refuses ? "\x1b" : "1").then(pause),
              },
            ];
          }
          return [
            {
              name: "the user types a prompt in Claude Code's terminal",
              happened: "typed",
              run: () => terminal.submit("Go on").then(pause),
            },
          ];
        },
        // The chat opened in a second terminal starts and ends a session of its own on the chat,
        // while the first terminal goes on with it.
        aside: () =>
          running && written()
            ? {
                name: "the user resumes the chat with claude --resume in a second terminal and leaves it",
                run: async () => {
                  // Its command line differs from a first terminal's that resumed the chat too, as
                  // the end of the test tells the programs that it waits for apart by theirs.
                  const second = new ClaudeTerminal(
                    computer.home,
                    ["--permission-mode=default"],
                    claude.id,
                  );
                  // Keys typed before it reads them are lost.
                  await second.terminal.shows(/mode on|for shortcuts/);
                  await second.terminal.submit("/exit");
                  await second.terminal.ended;
                  await pause();
                },
              }
            : undefined,
      };
    });
    await walk.run(saved.get(seed) ?? 9, !alone.has(seed));
  });
});
