import { describe, test } from "vitest";
import { codexExec, historyHolds, installCodex, needsApproval } from "../support/codex";
import { type ModelRequest, ScriptedModel, type Step } from "../support/model";
import type { Orphan } from "../support/orphan";
import { type OwnStep, Walk, walkSeeds } from "../support/walk";

/** Each run has Codex ask to make a file; a refusal or the file ends its turn. */
function agentTurns(model: ScriptedModel) {
  let files = 0;
  const brain = (request: ModelRequest): Step => {
    const last = request.input?.at(-1);
    if (last?.type === "function_call_output") return { text: "Shall I go on?" };
    return needsApproval(`touch made-${++files}`);
  };
  model.will(...Array.from({ length: 200 }, () => brain));
}

const asksFirst = ["-c", 'approval_policy="on-request"'];

describe("with the real codex exec, a random walk over what the user does", () => {
  // 1397021093 found a reply to a finished run, after Pelko started again, left in Codex's queue,
  // and one steered into a turn that waited for the user's decision; 1513457562 a reply given back
  // for typing in Codex, where the prompt was the user's reply before it, which Pelko gave Codex;
  // 116704156 a reply on a notice given back for typing in Codex, where what Codex wrote down after
  // it was the note of an allow that the reply gave Codex.
  test.each(walkSeeds(2, [1397021093, 1513457562, 116704156]))(
    "keeps the user's words, walk %i",
    { timeout: 240_000 },
    async (seed) => {
      const model = await ScriptedModel.start();
      agentTurns(model);
      const walk = await Walk.start(seed, model, async (computer) => {
        installCodex(computer.home, model);
        await computer.call("connect", { agents: ["codex"] });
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
        return {
          permissionAnswers: ["deny", "primary"],
          heard: () => model.requests.map(({ input }) => JSON.stringify(input)),
          took: (text) => historyHolds(computer.home, text),
          killed: () => (running ? killed : undefined),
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
                    run: async () => void (run = start(true)),
                  },
                ],
        };
      });
      await walk.run(9);
    },
  );
});
