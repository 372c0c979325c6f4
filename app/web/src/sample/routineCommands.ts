import type { FoundGroup, Routine, RoutineCardsMode, RoutineInput } from "../backend/records";
import { folderOf, minutesAgo } from "./chats";
import type { Commands, Context } from "./world";

const runMs = 3000;

function sampleRoutines(): Routine[] {
  const common = { createdAt: minutesAgo(9000), recap: false };
  return [
    {
      ...common,
      id: "morning",
      name: "Morning brief",
      prompt: "Tell me what changed since yesterday and what needs me.",
      agent: "claude",
      folder: "",
      schedule: { kind: "weekdays", at: "08:30" },
      enabled: true,
      brief: true,
      nextRun: minutesAgo(-900),
      lastRun: {
        at: minutesAgo(540),
        outcome: "done",
        headline: "Sign-ups are up 12 % since yesterday",
        sessionId: "past-0",
      },
    },
    {
      ...common,
      id: "deps",
      name: "Dependency check",
      prompt: "Look for dependencies with security fixes.",
      agent: "codex",
      folder: folderOf("atlas"),
      schedule: { kind: "weekly", day: "mon", at: "07:00" },
      enabled: false,
      brief: false,
      lastRun: { at: minutesAgo(4400), outcome: "failed", headline: "its folder is gone" },
    },
  ];
}

function sampleFound(): FoundGroup[] {
  const runs = [
    {
      at: minutesAgo(70),
      level: "needs_you",
      headline: "Two new crashes need an owner",
      card: true,
    },
    { at: minutesAgo(1500), level: "nothing", headline: "No new issues", card: false },
    {
      at: minutesAgo(2950),
      level: "worth_reading",
      headline: "Closed four duplicates",
      card: true,
    },
    { at: minutesAgo(12_000), headline: "Labelled nine issues", card: true },
  ] as const;
  return [
    {
      agent: "codex",
      app: "Codex",
      routines: [
        {
          key: "codex:triage",
          name: "issue-triage",
          description: "Label new issues and close duplicates.",
          schedule: "Every day at 09:00",
          card: "auto",
          runs: [...runs],
        },
      ],
    },
  ];
}

export function routineCommands({ world, later }: Context): Commands {
  let routines = world.past.length > 0 ? sampleRoutines() : [];
  const found = world.past.length > 0 ? sampleFound() : [];
  const find = (id: string) => {
    const routine = routines.find((each) => each.id === id);
    if (!routine) throw "That routine is gone.";
    return routine;
  };
  const save = (routine: Routine, changes: Partial<RoutineInput>) => {
    if (changes.name?.trim() === "") throw "Give it a name.";
    Object.assign(routine, changes);
    return Object.assign(routine, { nextRun: routine.enabled ? minutesAgo(-180) : undefined });
  };
  return {
    list_routines: () => routines,
    create_routine({ routine }: { routine: RoutineInput }) {
      routines.push(
        save({ ...routine, id: crypto.randomUUID(), createdAt: minutesAgo(0) }, routine),
      );
      return routines.at(-1);
    },
    update_routine: ({ id, routine }: { id: string; routine: RoutineInput }) =>
      save(find(id), routine),
    delete_routine: ({ id }: { id: string }) =>
      (routines = routines.filter((each) => each.id !== id)),
    set_routine_enabled({ id, enabled }: { id: string; enabled: boolean }) {
      save(find(id), { enabled });
      return routines;
    },
    run_routine({ id }: { id: string }) {
      const routine = find(id);
      if (routine.lastRun?.outcome === "running") throw "It is already running.";
      routine.lastRun = { at: minutesAgo(0), outcome: "running" };
      later(runMs, () => {
        const title = "Nothing needs you today";
        routine.lastRun = { at: minutesAgo(0), outcome: "done", headline: title };
        world.deck.push({
          id: crypto.randomUUID(),
          kind: "brief",
          createdAt: minutesAgo(0),
          title,
          routine: { id, name: routine.name },
          primary: { label: "Done" },
          allowNote: false,
        });
      });
      return null;
    },
    found_routines: () => found,
    set_routine_card({ key, choice }: { key: string; choice: RoutineCardsMode }) {
      for (const routine of found.flatMap((group) => group.routines))
        if (routine.key === key) routine.card = choice;
    },
  };
}
