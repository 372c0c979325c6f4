import { describe, expect, test } from "vitest";
import type { Routine } from "../../../app/web/src/backend/records";
import { installClaude } from "../support/claude";
import { CommandError, Drive } from "../support/drive";
import { ScratchHome } from "../support/home";
import { ScriptedModel } from "../support/model";
import { until } from "../support/wait";

const report = [
  "I went through the build.",
  "",
  "Nightly build is green",
  "- All 212 tests pass",
  "- The bundle is 3% smaller",
  "Needs you: none",
].join("\n");

async function start() {
  const home = new ScratchHome();
  const model = await ScriptedModel.start({ text: report });
  installClaude(home, model);
  const pelko = await Drive.start(home);
  return { home, model, pelko };
}

describe("a routine that the real Claude Code runs", () => {
  test("is refused with its sentence, runs on demand and ends with its short report", async () => {
    const { home, model, pelko } = await start();
    const input = {
      name: "Nightly",
      prompt: "Check the build",
      agent: "claude",
      folder: home.project,
      schedule: { kind: "daily", at: "03:00" },
      enabled: true,
      brief: true,
      recap: false,
    };
    await expect(
      pelko.call("create_routine", { routine: { ...input, prompt: "  " } }),
    ).rejects.toEqual(new CommandError("Say what it should do."));
    expect(home.read(".pelko/routines.json")).toBe("[]");

    const made = await pelko.call<Routine>("create_routine", { routine: input });
    expect(made.nextRun).toMatch(/T\d\d:00:00\+00:00$/);
    await pelko.call("run_routine", { id: made.id });

    const card = await pelko.card({ kind: "brief", title: "Nightly build is green" });
    expect(card).toMatchObject({
      points: ["All 212 tests pass", "The bundle is 3% smaller"],
      needs: [],
      routine: { id: made.id, name: "Nightly" },
      sessionTitle: "Nightly",
    });
    expect(JSON.stringify(model.requests)).toContain("Needs you:");

    await until("the run to be recorded", () => {
      const [saved] = home.readJson<Routine[]>(".pelko/routines.json");
      return saved?.lastRun?.outcome === "done";
    });
    const [saved] = await pelko.call<Routine[]>("list_routines");
    expect(saved?.lastRun).toMatchObject({ headline: "Nightly build is green" });
    await expect(pelko.call("run_routine", { id: "r-gone" })).rejects.toEqual(
      new CommandError("That routine is gone."),
    );
  });

  test("lists the agents' own scheduled work with the user's choice of cards", async () => {
    const home = new ScratchHome();
    home.write(".claude/scheduled-tasks/tidy/SKILL.md", "---\nname: Tidy\ncron: 0 8 * * *\n---\n");
    home.write(
      ".codex/automations/a1/automation.toml",
      'id = "a1"\nname = "Nightly"\nstatus = "active"\nrrule = "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=9"\n',
    );
    const pelko = await Drive.start(home);
    await pelko.call("set_routine_card", { key: "codex:a1", choice: "never" });

    expect(await pelko.call("found_routines")).toMatchObject([
      { agent: "claude", app: "Claude", routines: [{ key: "claude:tidy", schedule: "0 8 * * *" }] },
      {
        agent: "codex",
        routines: [{ key: "codex:a1", schedule: "Weekdays at 09:00", card: "never", runs: [] }],
      },
    ]);
    await expect(pelko.call("open_routine", { key: "claude:tidy" })).rejects.toEqual(
      new CommandError("That routine has no link of its own."),
    );
  });
});
