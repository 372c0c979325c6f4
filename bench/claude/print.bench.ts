// What Pelko adds to a one-shot `claude -p`: the same runs with Pelko running and connected, and in
// a home without it, against the same scripted model.
import { test } from "vitest";
import { installClaude, runClaude } from "../../tests/system/support/claude";
import { Drive } from "../../tests/system/support/drive";
import { ScratchHome } from "../../tests/system/support/home";
import { ScriptedModel } from "../../tests/system/support/model";
import { median, reportRatio } from "../support/measure";

const runs = 9;

test("claude -p with Pelko running", async () => {
  const model = await ScriptedModel.start();
  const withPelko = new ScratchHome();
  const without = new ScratchHome();
  installClaude(withPelko, model);
  installClaude(without, model);
  const pelko = await Drive.start(withPelko);
  await pelko.call("connect", { agents: ["claude"] });

  // In turns, so that both meet the same load.
  const timed = async (home: ScratchHome) => {
    const run = await runClaude(home, ["-p", "Say done"]);
    if (run.status !== 0) throw new Error(`claude -p failed: ${run.output}`);
    return run.ms;
  };
  const samples = { withPelko: [] as number[], without: [] as number[] };
  for (let run = 0; run < runs; run++) {
    samples.withPelko.push(await timed(withPelko));
    samples.without.push(await timed(without));
  }
  reportRatio(
    "claude -p with Pelko running, against without it, median",
    median(samples.withPelko),
    median(samples.without),
    1.5,
  );
});
