import { randomUUID } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { onTestFinished } from "vitest";
import { Drive } from "./drive";
import { ScratchHome } from "./home";
import type { HookSession } from "./hook";
import { endProcessesIn } from "./leftovers";
import { type ScriptEntry, ScriptedModel } from "./model";
import { Orphan } from "./orphan";
import { agentProgram, program } from "./programs";
import { Terminal } from "./terminal";

/** The transcript of the Claude Code session `id`, once Claude Code has written it. */
export function transcriptOf(home: ScratchHome, id: string): string | undefined {
  const projects = home.path(".claude/projects");
  if (!fs.existsSync(projects)) return undefined;
  return fs
    .readdirSync(projects)
    .map((folder) => path.join(projects, folder, `${id}.jsonl`))
    .find((file) => fs.existsSync(file));
}

/** A hook event of Claude Code's, as a program in front of Pelko's hook kept it. */
export interface HeardEvent {
  /** When the hook started, which is when Pelko hears of the event, in ms since the epoch. */
  at: number;
  event: Record<string, any>;
  /** Pelko's hook has answered it. */
  answered: boolean;
}

/**
 * Puts a program in front of Pelko's hook that keeps each event that Claude Code sends, and when,
 * before it hands the event on unchanged, and notes when Pelko's hook has answered it. Call this
 * before Pelko connects the agent. Gives the events so far, in the order in which they came.
 */
export function recordHooks(home: ScratchHome): () => HeardEvent[] {
  const folder = home.path("heard");
  fs.mkdirSync(folder);
  home.env.PELKO_HOOK_BIN = home.write(
    "recorder/pelko-hook",
    [
      "#!/bin/sh",
      `event="${folder}/$(date +%s%N)-$$"`,
      // Whole or not at all for a reader of the folder meanwhile.
      'cat >"$event.part" && mv "$event.part" "$event.json"',
      `${program("pelko-hook")} "$@" <"$event.json"`,
      "answered=$?",
      'touch "$event.answered"',
      'exit "$answered"',
    ].join("\n"),
    0o755,
  );
  return () => {
    const names = fs.readdirSync(folder);
    return names
      .filter((name) => name.endsWith(".json"))
      .sort()
      .map((name) => ({
        at: Number(BigInt(name.split("-")[0]!) / 1_000_000n),
        event: JSON.parse(fs.readFileSync(path.join(folder, name), "utf8")),
        answered: names.includes(name.replace(/\.json$/, ".answered")),
      }));
  };
}

/**
 * Installs the real Claude Code in a home, points it at a scripted model and answers the questions
 * that it asks a user who starts it in a terminal for the first time. Call this before starting
 * Pelko: the Claude Code that Pelko runs to learn its models rewrites the file that holds those
 * answers, and would put back what it read before they were there.
 */
export function installClaude(home: ScratchHome, model: ScriptedModel): void {
  home.install("claude", agentProgram("claude"));
  Object.assign(home.env, {
    ANTHROPIC_BASE_URL: model.url,
    ANTHROPIC_API_KEY: "scripted",
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
    CLAUDE_CODE_TMPDIR: home.path("tmp"),
  });
  answerFirstQuestions(home);
}

/** A scratch home with the real Claude Code, which speaks to a model that follows the script. */
export async function homeWithClaude(...script: ScriptEntry[]) {
  const home = new ScratchHome();
  const model = await ScriptedModel.start(...script);
  installClaude(home, model);
  return { home, model };
}

/** The same, with Pelko's driver started in the home and Claude Code connected to it. */
export async function connectClaude(...script: ScriptEntry[]) {
  const { home, model } = await homeWithClaude(...script);
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["claude"] });
  return { home, model, pelko };
}

/**
 * What Claude Code would have asked, in its terminal, of a user who starts it there for the first
 * time: whether the project may be trusted and its key used.
 */
function answerFirstQuestions(home: ScratchHome): void {
  home.write(".claude.json", {
    hasCompletedOnboarding: true,
    customApiKeyResponses: { approved: [home.env.ANTHROPIC_API_KEY!.slice(-20)] },
    projects: { [home.project]: { hasTrustDialogAccepted: true } },
  });
}

/**
 * Throws unless Claude Code's settings still hold the answers to its first questions, which
 * `installClaude` gave before Pelko started and which no test may write again while Pelko runs.
 */
export function expectFirstQuestionsAnswered(home: ScratchHome): void {
  const settings = home.exists(".claude.json") ? home.readJson(".claude.json") : {};
  if (settings.hasCompletedOnboarding && settings.projects?.[home.project]?.hasTrustDialogAccepted)
    return;
  throw new Error(
    "Claude Code's first questions are not answered in this home: installClaude answers them, " +
      "before Pelko starts",
  );
}

/**
 * Starts a session that Claude Code runs in the background (`claude --bg`), as a user would, and
 * gives its id. Claude Code's background service, which starts with it and outlives it, is ended
 * when the test finishes. Needs `installClaude`.
 */
export async function claudeInBackground(home: ScratchHome, args: string[]): Promise<string> {
  onTestFinished(() => endBackgroundService(home));
  const { status, output } = await runClaude(home, ["--bg", ...args]);
  const id = output.match(/claude attach (\S+)/)?.[1];
  if (status !== 0 || !id) throw new Error(`claude --bg failed: ${output}`);
  return id;
}

/**
 * Opens Claude Code's list of background sessions (`claude agents`) in a terminal, as a user would,
 * and waits until it takes a task. It starts the background service, which is ended when the test
 * finishes. Needs `installClaude`.
 */
export async function claudeAgents(home: ScratchHome): Promise<Terminal> {
  onTestFinished(() => endBackgroundService(home));
  const agents = new Terminal([home.path("bin/claude"), "agents"], {
    env: home.env,
    cwd: home.project,
  });
  await agents.shows("describe a task for a new session");
  return agents;
}

/** The background service runs each session in a terminal of its own, which it keeps ready. */
const backgroundLayers = / (daemon run|bg-pty-host|bg-spare) /;

/** Ends the service and its sessions, and removes the folder of their sockets, outside the home. */
async function endBackgroundService(home: ScratchHome): Promise<void> {
  const ended = await endProcessesIn(home.root, backgroundLayers);
  const sockets = new Set(
    ended.flatMap((command) => command.match(/\/tmp\/cc-daemon-\d+\/\w+(?=\/)/g) ?? []),
  );
  for (const folder of sockets) fs.rmSync(folder, { recursive: true, force: true });
}

/** What a model does when it is told that the user has typed a reply. */
export const askForReply = {
  tool: "AskUserQuestion",
  input: {
    questions: [
      {
        question: "What is your reply?",
        header: "Reply",
        multiSelect: false,
        options: ["Continue", "Stop here"].map((label) => ({ label, description: label })),
      },
    ],
  },
};

/** A question of the agent's own, with a choice or the user's own words for an answer. */
export const askWhatNext = {
  tool: "AskUserQuestion",
  input: {
    questions: [
      {
        question: "Which file shall I make next?",
        header: "Next",
        multiSelect: false,
        options: ["Another", "None"].map((label) => ({ label, description: label })),
      },
    ],
  },
};

/** The answers that an agent woken to ask for the user's reply is given, as `askForReply` asks. */
export async function answersToAskForReply(chat: HookSession): Promise<unknown> {
  const { output } = await chat.send("PreToolUse", {
    tool_name: askForReply.tool,
    tool_input: askForReply.input,
  });
  return output?.hookSpecificOutput?.updatedInput?.answers;
}

/**
 * Runs `claude` once with these arguments and this input, as a script would, and gives its exit
 * status, what it printed and how long it took. Needs `installClaude`.
 */
export async function runClaude(home: ScratchHome, args: string[], input = "") {
  const started = performance.now();
  const run = new Orphan(home.path("bin/claude"), args, { env: home.env, cwd: home.project });
  run.stdin.end(input);
  const status = await run.finished;
  return { status, output: run.stdout, ms: performance.now() - started };
}

/**
 * Claude Code as a person runs it in a terminal, with these arguments (a prompt among them), past
 * its first questions, which `installClaude` answered. It ends with the test.
 */
export class ClaudeTerminal {
  readonly id: string;
  readonly terminal: Terminal;
  /** How its command line begins, to find its process by. */
  readonly commandLine: string;

  /** A new chat, or with `resume` the chat of that id again, as `claude --resume` takes it. */
  constructor(home: ScratchHome, args: string[], resume?: string) {
    expectFirstQuestionsAnswered(home);
    this.id = resume ?? randomUUID();
    const chat = resume ? ["--resume", this.id] : ["--session-id", this.id];
    this.commandLine = [home.path("bin/claude"), ...chat].join(" ") + " ";
    this.terminal = new Terminal([home.path("bin/claude"), ...chat, ...args], {
      env: home.env,
      cwd: home.project,
      // Claude Code starts its last hook as it sees the terminal go, and does not wait for it.
      awaitsHooks: true,
    });
  }
}

/**
 * A Claude Code session that a program such as an editor drives with stream-json, outside Pelko.
 * It ends with the test.
 */
export class ClaudeSession {
  readonly id = randomUUID();
  readonly process: Orphan;

  /** Needs `installClaude`. */
  constructor(home: ScratchHome, args: string[] = []) {
    const streaming = ["--input-format", "stream-json", "--output-format", "stream-json"];
    this.process = new Orphan(
      home.path("bin/claude"),
      ["--print", "--verbose", ...streaming, "--session-id", this.id, ...args],
      { env: home.env, cwd: home.project },
    );
  }

  /** Types a prompt into the session. */
  say(prompt: string): void {
    const line = { type: "user", message: { role: "user", content: prompt } };
    this.process.stdin.write(`${JSON.stringify(line)}\n`);
  }

  /** Ends the session's input and waits for its exit status. */
  close(): Promise<number | null> {
    this.process.stdin.end();
    return this.process.exited;
  }
}
