import { describe, test } from "vitest";
import {
  codexExec,
  codexInTerminal,
  codexOwnProgram,
  historyHolds,
  installCodex,
  needsApproval,
  showAppServerWhenFailed,
  queuedInCodex,
  trustProject,
  userPrompts,
} from "../support/codex";
import type { ScratchHome } from "../support/home";
import { endProcessesIn, processesIn } from "../support/leftovers";
import { type ModelRequest, ScriptedModel, type Step } from "../support/model";
import type { Orphan } from "../support/orphan";
import type { Terminal } from "../support/terminal";
import { until } from "../support/wait";
import type { Computer } from "../support/remote/computer";
import { type OwnStep, Walk, type WalkedAgent, walkSeeds } from "../support/walk";

/**
 * Each run has Codex ask to make a file; a refusal or the file ends its turn. With `questions`,
 * every other turn first asks the user which name to give it.
 */
function agentTurns(model: ScriptedModel, questions = false) {
  let files = 0;
  let turns = 0;
  const brain = (request: ModelRequest): Step => {
    const last = request.input?.at(-1);
    const call = request.input?.find(({ call_id }) => call_id && call_id === last?.call_id);
    if (call?.name === "request_user_input") return needsApproval(`touch made-${++files}`);
    if (last?.type === "function_call_output") return { text: "Shall I go on?" };
    if (questions && ++turns % 2 === 0) return whichName(turns);
    return needsApproval(`touch made-${++files}`);
  };
  model.will(...Array.from({ length: 200 }, () => brain));
}

/** A question that only Codex's app-server puts to the user. */
function whichName(turn: number): Step {
  const options = ["Short", "Long"].map((label) => ({ label, description: `A ${label} name` }));
  return {
    tool: "request_user_input",
    input: {
      questions: [{ id: `name-${turn}`, header: "Name", question: "Which name?", options }],
    },
  };
}

const asksFirst = ["-c", 'approval_policy="on-request"'];

/** A walk's steps, and the time it may take: more for a longer one, as PELKO_WALK_STEPS asks. */
const walkSteps = 9;
const walkTimeout = (steps = walkSteps) =>
  240_000 * Math.max(1, Number(process.env.PELKO_WALK_STEPS || steps) / walkSteps);

/**
 * Waits until the run of `codex exec resume` has taken its prompt, as its terminal shows, or has
 * ended: Codex writes the prompt down only once it has started, which a busy machine delays. One
 * whose thread an app-server of Pelko's holds waits for it, and the user stops watching.
 */
async function tookPrompt(home: ScratchHome, run: Orphan, promptsBefore: number): Promise<void> {
  let ended = false;
  void run.exited.then(() => (ended = true));
  const took = () => ended || userPrompts(home).length > promptsBefore;
  await until("codex exec to take its prompt", took, { timeout: 20_000 }).catch(() => {});
}

/** The processes of the app-server through which Pelko runs its Codex chats. */
const appServer = / app-server/;

/** Pelko starts another app-server for the chat's next words, which resumes the thread. */
function appServerKilled(home: ScratchHome): OwnStep {
  return {
    name: "Codex's app-server is killed",
    happened: "agentEnded",
    run: () => endProcessesIn(home.root, appServer, { startedAgain: true }),
  };
}

/**
 * Walks `seeds` over Codex as `agentIn` runs it, against a model whose turns `agentTurns` gives:
 * Codex is installed and Pelko connected to it first, after `prepare` has set Codex's home up
 * further. A seed that `steps` names takes that many steps.
 */
function walkCodex(
  seeds: number[],
  agentIn: (computer: Computer, model: ScriptedModel, seed: number) => Promise<WalkedAgent>,
  options: {
    questions?: boolean;
    prepare?: (home: ScratchHome) => void;
    steps?: Map<number, number>;
  } = {},
) {
  const steps = options.steps ?? new Map<number, number>();
  test.each(seeds)(
    "keeps the user's words, walk %i",
    { timeout: walkTimeout(Math.max(walkSteps, ...steps.values())) },
    async (seed) => {
      const model = await ScriptedModel.start();
      agentTurns(model, options.questions);
      const walk = await Walk.start(seed, model, async (computer) => {
        installCodex(computer.home, model);
        options.prepare?.(computer.home);
        await computer.call("connect", { agents: ["codex"] });
        return agentIn(computer, model, seed);
      });
      await walk.run(steps.get(seed) ?? walkSteps);
    },
  );
}

/** Seeds saved before the walk tried "Deny and stop", which take their roads without it. */
const withoutStop = [1397021093, 1513457562, 116704156];

describe("with the real codex exec, a random walk over what the user does", () => {
  // 1397021093 found a reply to a finished run, after Pelko started again, left in Codex's queue,
  // and one steered into a turn that waited for the user's decision; 1513457562 a reply given back
  // for typing in Codex, where the prompt was the user's reply before it, which Pelko gave Codex;
  // 116704156 a reply on a notice given back for typing in Codex, where what Codex wrote down after
  // it was the note of an allow that the reply gave Codex; 1836664803 the note of an allow, on the
  // card of a turn that Pelko resumed, lost to a message that stopped the turn before Codex read it;
  // 1645242509 a reply on the card of a turn that codex exec resume had moved on from, given back
  // as overtaken by typing that came before it; 1966640980 a reply on the card of a chat that the
  // user had since written to five times from its view, given back as if typed in Codex;
  // 1558860933 a "Deny and stop" on the card of a turn that Pelko's app-server had resumed, held in
  // its undo window while the run that had ended its turn was killed, which a message then sent on
  // before itself; 1766857368, in 80 steps, messages written while a reply waited for the run that
  // had ended its turn to exit, given back as though the session had ended when codex exec resume
  // took the thread up first.
  const longer = new Map([[1766857368, 80]]);
  walkCodex(
    walkSeeds(2, [
      ...withoutStop,
      1836664803,
      1645242509,
      1966640980,
      1558860933,
      ...longer.keys(),
    ]),
    async (computer, model, seed) => {
      let running = false;
      /** A new thread, or with `resumed` the last one again, as `codex exec resume` takes it. */
      const start = (resumed = false) => {
        const chat = resumed ? ["resume", "--last"] : [];
        const run = codexExec(computer.home, "Make a file", [...asksFirst, ...chat]);
        running = true;
        void run.exited.then(() => (running = false));
        return run;
      };
      let run: Orphan = start();
      const killed: OwnStep = {
        name: "codex exec is killed",
        happened: "agentEnded",
        run: async () => {
          await run.kill();
          await run.exited;
        },
      };
      // Words for the next turn of a run resume its thread in an app-server of Pelko's once the
      // run has ended its turn, which it may do before its process has exited: that thread's
      // turns then run there, and a kill of what is left of the run would end none of them.
      const serves = () =>
        [...processesIn(computer.home.root).values()].some((c) => appServer.test(c));
      return {
        permissionAnswers: ["deny", "primary", ...(withoutStop.includes(seed) ? [] : ["stop"])],
        heard: () => model.requests.map(({ input }) => JSON.stringify(input)),
        took: (text) => historyHolds(computer.home, text),
        killed: () => (serves() ? appServerKilled(computer.home) : running ? killed : undefined),
        ownSteps: () =>
          running
            ? []
            : [
                { name: "the user runs codex exec again", run: async () => void (run = start()) },
                {
                  // Its prompt is the user's next message on that chat, as if typed in its
                  // window: a reply that Pelko still held waits no more.
                  name: "the user resumes the last thread with codex exec resume",
                  happened: "typed",
                  run: async () => {
                    const before = userPrompts(computer.home).length;
                    run = start(true);
                    await tookPrompt(computer.home, run, before);
                  },
                },
              ],
      };
    },
    { steps: longer },
  );
});

describe("with the real Codex that Pelko runs, a random walk over what the user does", () => {
  // 1467295274 found the answer to a question, sent at once by a message that stopped the turn,
  // counted as delivered though Codex marked the call aborted and its model never read it;
  // 1053104366, in 22 steps, the answer to a question read as typing in Codex, which gave the draft
  // of a reply that the user had taken back as not sent because the user typed in Codex;
  // 1034821177, in 77 steps, two messages written behind a reply that the undo window held, given
  // back as though the session had ended when the user took the thread up with codex exec resume,
  // though they waited for the reply's turn and not for the run before, which had ended its own.
  const longer = new Map([
    [1053104366, 22],
    [1034821177, 77],
  ]);
  walkCodex(
    walkSeeds(2, [1467295274, ...longer.keys()]),
    async (computer, model) => {
      const { home } = computer;
      const prompt = "Make a file";
      await computer.call("new_agent", {
        agent: "codex",
        cwd: home.project,
        prompt,
        permission: "read-only",
      });
      const serves = () => [...processesIn(home.root).values()].some((c) => appServer.test(c));
      let run: Orphan | undefined;
      let running = false;
      const execKilled: OwnStep = {
        name: "codex exec is killed",
        happened: "agentEnded",
        run: async () => {
          await run?.kill();
          await run?.exited;
        },
      };
      return {
        permissionAnswers: ["deny", "primary", "session", "stop"],
        heard: () => model.requests.map(({ input }) => JSON.stringify(input)),
        took: (text) => historyHolds(home, text),
        killed: () => (running ? execKilled : serves() ? appServerKilled(home) : undefined),
        ownSteps: () =>
          running
            ? [
                {
                  // Codex stops its turn, which takes its question back, and ends.
                  name: "the user stops codex exec with Ctrl+C",
                  happened: ["stoppedInItsWindow", "agentEnded"],
                  run: async () => {
                    run?.signal("SIGINT", codexOwnProgram());
                    await run?.exited;
                  },
                },
              ]
            : serves()
              ? // `codex exec resume` would wait for that app-server to let the thread go, and take
                // its prompt only then, at a time that the walk cannot tell: the user sees it wait.
                []
              : [
                  {
                    // The user takes the chat up in a terminal, as if typed in Codex's window.
                    name: "the user resumes the thread with codex exec resume",
                    happened: "typed",
                    run: async () => {
                      const before = userPrompts(home).length;
                      const resumed = codexExec(home, "Make a file", [
                        ...asksFirst,
                        "resume",
                        "--last",
                      ]);
                      run = resumed;
                      running = true;
                      void resumed.exited.then(() => (running = false));
                      await tookPrompt(home, resumed, before);
                    },
                  },
                ],
      };
    },
    { questions: true, prepare: showAppServerWhenFailed, steps: longer },
  );
});

/** Every process of Codex's, the window's, its background server's and its launchers'. */
const anyCodex = /\/bin\/codex( |$)/;

describe("with the real Codex in its terminal, a random walk over what the user does", () => {
  walkCodex(
    walkSeeds(2),
    async (computer, model) => {
      const { home } = computer;
      let codex: Terminal | undefined;
      /** Codex in a new terminal, which closes at once where another Codex holds its thread. */
      const open = async (args: string[] = []) => {
        const opened = await codexInTerminal(home, [...asksFirst, ...args]);
        void opened.ended.then(() => {
          if (codex === opened) codex = undefined;
        });
        return opened;
      };
      codex = await open();
      await codex.submit("Make a file");
      const works = () => codex !== undefined && /esc to interrupt/.test(codex.screen);
      const runs = () => [...processesIn(home.root).values()].some((line) => anyCodex.test(line));
      const killed: OwnStep = {
        // Its window closes with it.
        name: "Codex is killed",
        happened: "agentEnded",
        run: async () => {
          const closing = codex;
          codex = undefined;
          await endProcessesIn(home.root, anyCodex);
          await closing?.ended;
        },
      };
      return {
        permissionAnswers: ["deny", "primary", "session", "stop"],
        // Its hooks wait for Pelko to come back, while the user may go on in its window.
        worksWhilePelkoIsClosed: true,
        heard: () => model.requests.map(({ input }) => JSON.stringify(input)),
        took: (text) => historyHolds(home, text),
        // What the user writes to the chat while its Codex is stopped or closed waits there.
        queued: () => queuedInCodex(home),
        // It may take a while to end once its window has quit.
        killed: () => (codex || runs() ? killed : undefined),
        ownSteps: (): OwnStep[] => {
          const typed = (name: string): OwnStep => ({
            name,
            happened: "typed",
            run: async () => void (await codex?.submit("Make a file")),
          });
          if (!codex) {
            return [
              {
                name: "the user opens the chat again with codex resume",
                run: async () => void (codex = await open(["resume", "--last"])),
              },
            ];
          }
          const quits: OwnStep = {
            // Codex ends its turn, which takes its request back, and its session with it.
            name: "the user quits Codex with /quit",
            happened: ["stoppedInItsWindow", "agentEnded"],
            run: async () => {
              const closing = codex;
              codex = undefined;
              await Promise.race([closing?.submit("/quit").catch(() => {}), closing?.ended]);
              await closing?.ended;
            },
          };
          // Codex asks in its own window where no hook of Pelko's decides, as while Pelko is away.
          if (/Would you like to run the following command\?/.test(codex.screen)) {
            const inTheDialog = (name: string, key: string): OwnStep => ({
              name,
              happened: "answeredInItsWindow",
              run: async () => {
                await codex?.type(key);
                await until(
                  () => `Codex to take the answer:\n${codex?.screen}`,
                  () => !codex?.screen.includes("Press enter to confirm"),
                );
              },
            });
            return [
              inTheDialog("the user allows the call in Codex's own dialog", "y"),
              inTheDialog("the user refuses the call in Codex's own dialog", "\x1b"),
            ];
          }
          if (!works()) return [typed("the user types the next prompt in Codex"), quits];
          return [
            quits,
            typed("the user types in Codex as it works"),
            {
              // Codex ends its turn, which takes its request back, and no hook tells of that end.
              name: "the user interrupts Codex with Esc",
              happened: "stoppedInItsWindow",
              endsTurnUntold: true,
              run: async () => {
                // A key that comes as Codex hands the model the user's words may go to those.
                const pressed = async () => {
                  await codex?.type("\x1b");
                  await new Promise((resolve) => setTimeout(resolve, 1_000));
                  return !works();
                };
                await until(() => `Codex to stop:\n${codex?.screen}`, pressed);
              },
            },
          ];
        },
      };
    },
    { prepare: trustProject },
  );
});
