import fs from "node:fs";
import path from "node:path";
import { onTestFinished } from "vitest";
import { showWhenFailed } from "./finish";
import type { ScratchHome } from "./home";
import { endProcessesIn, processesIn } from "./leftovers";
import type { ScriptedModel, Step } from "./model";
import { Orphan } from "./orphan";
import { agentProgram, repositoryRoot } from "./programs";
import { runProgram } from "./run";
import { Terminal } from "./terminal";
import { until } from "./wait";

/** Installs the real Codex in a home and points it at a scripted model. */
export function installCodex(home: ScratchHome, model: ScriptedModel): void {
  home.install("codex", agentProgram("codex"));
  home.write(
    ".codex/config.toml",
    `model = "scripted"
model_provider = "scripted"

[model_providers.scripted]
name = "Scripted"
base_url = "${model.url}/v1"
wire_api = "responses"
`,
  );
}

/**
 * Puts a Codex in front of the one that `installCodex` installed which writes down what its
 * app-server and Pelko say to each other, a line each with the time, and shows that, with what
 * Pelko wrote, when the test fails: a test whose Codex waits for something that never came tells
 * which side it waited on.
 */
export function showAppServerWhenFailed(home: ScratchHome): void {
  const log = home.path("codex-app-server.log");
  // The name is a link to the real Codex, which a write would go through.
  fs.rmSync(home.path("bin/codex"));
  home.write(
    "bin/codex",
    `#!/bin/bash
[ "$1" = app-server ] || exec ${JSON.stringify(agentProgram("codex"))} "$@"
relay() {
    while IFS= read -r line || [ -n "$line" ]; do
        printf '%s\\n' "$line"
        printf '%s %s %s\\n' "$EPOCHREALTIME" "$1" "$line" >>${JSON.stringify(log)}
    done
}
exec ${JSON.stringify(agentProgram("codex"))} "$@" < <(relay "to Codex:") > >(relay "from Codex:")
`,
    0o755,
  );
  showWhenFailed("What Pelko and Codex's app-server said", () =>
    fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "",
  );
}

/** The text of a rollout's content or a call's output: a text, or its parts' texts line by line. */
function rolloutText(content: unknown): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  return content
    .map((part) => part?.text)
    .filter((text) => typeof text === "string" && text !== "")
    .join("\n");
}

/** The escapes by which Codex quotes a text, and `\u{hex}`, by which it writes any other. */
const codeEscape = /\\u\{([0-9a-fA-F]{1,6})\}/y;
const escapes: Record<string, string> = {
  '"': '"',
  "\\": "\\",
  n: "\n",
  r: "\r",
  t: "\t",
  "0": "\0",
};

/**
 * The text that Codex quoted at the start of `quoted`, up to its closing quote, with its quoting
 * undone, and what follows the quote.
 */
function unquoted(quoted: string): { text: string; rest: string } | undefined {
  let text = "";
  for (let at = 0; at < quoted.length;) {
    if (quoted[at] === '"') return { text, rest: quoted.slice(at + 1) };
    if (quoted[at] !== "\\") {
      text += quoted[at++];
      continue;
    }
    codeEscape.lastIndex = at;
    const code = codeEscape.exec(quoted);
    const escaped = escapes[quoted[at + 1] ?? ""];
    if (code) text += String.fromCodePoint(Number.parseInt(code[1] ?? "", 16));
    else if (escaped !== undefined) text += escaped;
    else return undefined;
    at += code ? code[0].length : 2;
  }
  return undefined;
}

/**
 * The message of a request that a hook refused, which Codex gives as the result of the call in an
 * error that quotes it twice: `… { message: "Rejected(\"…\")" }`.
 */
function refusalMessage(output: string): string | undefined {
  const opening = '{ message: "';
  const at = output.indexOf(opening);
  const error = at < 0 ? undefined : unquoted(output.slice(at + opening.length));
  if (error?.rest !== " }" || !error.text.startsWith('Rejected("')) return undefined;
  const message = unquoted(error.text.slice('Rejected("'.length));
  return message?.rest === ")" ? message.text : undefined;
}

/**
 * Whether Codex's own history in the home holds `text` as the result of a tool call, as the
 * context that a hook gave with a decision, or as the user's message, as the user wrote it: a Codex
 * killed once it took the text keeps it there, and its thread, resumed, sends it on. Codex writes a
 * message steered into its turn down as the user's before its model has it.
 */
export function historyHolds(home: ScratchHome, text: string): boolean {
  const outputs = new Set(["function_call_output", "custom_tool_call_output"]);
  return rolloutRecords(home).some(({ type, payload }) => {
    if (type !== "response_item") return false;
    if (outputs.has(payload?.type)) {
      const { output } = payload;
      const written = rolloutText(output?.content ?? output);
      return (refusalMessage(written) ?? written).includes(text);
    }
    const written = payload?.type === "message" && ["developer", "user"].includes(payload.role);
    return written && rolloutText(payload.content).includes(text);
  });
}

/**
 * Reads the texts of the messages that a queue database of Codex's holds, one a line; nothing from
 * one that Codex has yet to set up.
 */
const queuedTexts = `import json, sqlite3, sys
try:
    queue = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
    payloads = queue.execute("select payload_json from queued_items").fetchall()
except sqlite3.OperationalError:
    payloads = []
for (payload,) in payloads:
    for part in json.loads(payload).get("UserInput", {}).get("content", []):
        print(json.dumps(part.get("text", "")))`;

/**
 * The texts that Codex's own queue in the home holds for the next runs of its threads: a message
 * for a thread of Codex's terminal that no Codex takes now waits there, in Codex's hands.
 */
export function queuedInCodex(home: ScratchHome): string[] {
  const codexHome = home.path(".codex");
  if (!fs.existsSync(codexHome)) return [];
  return fs
    .readdirSync(codexHome)
    .filter((name) => /^queue_\d+\.sqlite$/.test(name))
    .flatMap((name) =>
      runProgram("python3", ["-c", queuedTexts, path.join(codexHome, name)], { encoding: "utf8" })
        .split("\n")
        .filter(Boolean),
    )
    .map((line) => String(JSON.parse(line)));
}

/** The records of Codex's own histories in the home, as JSON, but those that it left unfinished. */
function rolloutRecords(home: ScratchHome): ReturnType<typeof JSON.parse>[] {
  const sessions = home.path(".codex/sessions");
  if (!fs.existsSync(sessions)) return [];
  return fs
    .readdirSync(sessions, { recursive: true, encoding: "utf8" })
    .filter((name) => /rollout-.*\.jsonl$/.test(name))
    .flatMap((name) => fs.readFileSync(path.join(sessions, name), "utf8").split("\n"))
    .flatMap((line) => {
      try {
        return [JSON.parse(line)];
      } catch {
        return []; // A line that Codex was killed while writing.
      }
    });
}

/**
 * The prompts that Codex's own history in the home holds as the user's, in the order in which it
 * wrote them down: what the user typed in Codex, and what Pelko handed it.
 */
export function userPrompts(home: ScratchHome): string[] {
  return rolloutRecords(home).flatMap(({ type, payload }) => {
    if (type !== "event_msg") return [];
    if (payload?.type === "user_message") return [String(payload.message)];
    const item = payload?.type === "item_completed" ? payload.item : undefined;
    return item?.type === "UserMessage" ? [rolloutText(item.content)] : [];
  });
}

/**
 * Codex's own program, which the launcher that npm installs runs as its child, and which a user who
 * kills "codex" by its number or name kills alone, its hooks left running.
 */
export function codexOwnProgram(): string {
  const packages = path.join(repositoryRoot, "node_modules/@openai");
  for (const name of fs.readdirSync(packages).filter((name) => name.startsWith("codex-linux-"))) {
    const vendor = path.join(packages, name, "vendor");
    for (const target of fs.readdirSync(vendor)) {
      const program = path.join(vendor, target, "bin/codex");
      if (fs.existsSync(program)) return program;
    }
  }
  throw new Error("Codex's own program is not installed");
}

/** Starts `codex exec` as a user would, outside Pelko. Needs `installCodex`. */
export function codexExec(home: ScratchHome, prompt: string, args: string[] = []): Orphan {
  const run = new Orphan(
    home.path("bin/codex"),
    ["exec", "--skip-git-repo-check", ...args, prompt],
    {
      env: home.env,
      cwd: home.project,
    },
  );
  run.stdin.end();
  return run;
}

/**
 * The command line of Codex's background server, which the interactive Codex starts on its own, and
 * of its tools; not that of Pelko's own app-server, which speaks on standard streams, and which
 * Pelko may start again while it runs: a test that ended it would wait for it to stay gone.
 */
const server = / app-server (?!--listen stdio:\/\/)/;

/**
 * Starts the interactive `codex` in a terminal of its own, as a user would, outside Pelko, and waits
 * until it asks for a prompt. Needs `installCodex` and `trustProject`. Codex starts a background
 * server that runs the turns of every interactive Codex of the home, and outlives them: it is ended
 * when the test finishes.
 */
export async function codexInTerminal(home: ScratchHome, args: string[] = []): Promise<Terminal> {
  const codex = new Terminal([home.path("bin/codex"), ...args], {
    env: home.env,
    cwd: home.project,
  });
  onTestFinished(async () => void (await endProcessesIn(home.root, server)));
  await codex.shows("Ask Codex to do anything");
  return codex;
}

/** Stops Codex's background server as a user would, and gives the exit status of the stop. */
export function stopBackgroundServer(home: ScratchHome): Promise<number | null> {
  const stop = new Orphan(home.path("bin/codex"), ["app-server", "daemon", "stop"], {
    env: home.env,
    cwd: home.project,
  });
  stop.stdin.end();
  return stop.finished;
}

/** Spares the interactive Codex its question whether the project may be trusted. */
export function trustProject(home: ScratchHome): void {
  const config = home.read(".codex/config.toml");
  home.write(
    ".codex/config.toml",
    `${config}\n[projects."${home.project}"]\ntrust_level = "trusted"\n`,
  );
}

/**
 * Waits until the interactive Codex in `terminal` has started its background server, and gives
 * its processes. In a fresh home Codex first copies its programs, some hundreds of megabytes, into
 * the home and starts them from there, which takes as long as a busy disk makes it: the wait gives
 * up only once neither that copy nor Codex's processes have moved for a minute.
 */
export function backgroundServerStarted(home: ScratchHome, terminal: Terminal): Promise<number[]> {
  const moving = () => [
    filesBelow(home.path(".codex/packages")),
    filesBelow(home.path(".codex/app-server-daemon")),
    [...processesIn(home.root).values()],
  ];
  return until(
    () => `the background server; the terminal shows:\n${terminal.screen}`,
    () => backgroundServer(home).length > 0 && backgroundServer(home),
    { progress: moving },
  );
}

/** The files below a folder with their sizes; none while it is not there. */
function filesBelow(folder: string): [string, number][] {
  let entries: fs.Dirent[];
  try {
    entries = fs.readdirSync(folder, { recursive: true, withFileTypes: true, encoding: "utf8" });
  } catch {
    return []; // Not made yet, or changing as it is read.
  }
  return entries.flatMap((entry) => {
    const file = path.join(entry.parentPath, entry.name);
    try {
      return [[file, fs.lstatSync(file).size] as [string, number]];
    } catch {
      return []; // It went meanwhile.
    }
  });
}

/** The processes of Codex's background server. */
export function backgroundServer(home: ScratchHome): number[] {
  return [...processesIn(home.root)]
    .filter(([, command]) => server.test(command))
    .map(([pid]) => pid);
}

/** A command that Codex runs only once the user has approved it. */
export function needsApproval(cmd: string): Step {
  const input = { cmd, sandbox_permissions: "require_escalated", justification: "It has to." };
  return { tool: "exec_command", input };
}

/** Everything that Codex told the model in its latest request. */
export function conversation(model: ScriptedModel): string {
  return JSON.stringify(model.requests.at(-1)?.input);
}
