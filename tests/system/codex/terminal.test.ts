import { expect, test } from "vitest";
import {
  backgroundServer,
  codexInTerminal,
  installCodex,
  needsApproval,
  trustProject,
} from "../support/codex";
import { Drive } from "../support/drive";
import { ScratchHome } from "../support/home";
import { ScriptedModel } from "../support/model";
import { until } from "../support/wait";

test("the real interactive Codex, whose background server runs its turns, gives cards in each terminal", async () => {
  const home = new ScratchHome();
  const model = await ScriptedModel.start(
    needsApproval("touch allowed"),
    { text: "Made it." },
    { text: "Hello." },
  );
  installCodex(home, model);
  trustProject(home);
  const pelko = await Drive.start(home);
  await pelko.call("connect", { agents: ["codex"] });

  const first = await codexInTerminal(home);
  // Codex starts its server a few seconds after its window; the turns it runs are the point here.
  await until("the background server", () => backgroundServer(home).length > 0);
  await first.submit("Make a file");

  await pelko.answer(await pelko.card((card) => card.detail?.text === "touch allowed"), "primary");
  const made = await pelko.card({ kind: "finished", title: "Made it." });
  expect(home.exists("project/allowed")).toBe(true);

  const server = backgroundServer(home);
  const second = await codexInTerminal(home);
  await second.submit("Say hello");
  const hello = await pelko.card({ kind: "finished", title: "Hello." });
  expect(backgroundServer(home)).toEqual(server);

  for (const { sessionId } of [made, hello]) {
    expect(await pelko.session({ id: sessionId })).not.toHaveProperty("startedBy");
  }
});
