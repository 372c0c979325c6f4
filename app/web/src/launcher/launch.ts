/** The new chat form's values, and what submitting them does. */
import { bridge } from "../backend/bridge";
import {
  type AgentChoice,
  type AgentKind,
  agentKinds,
  type Routine,
  type Schedule,
} from "../backend/records";
import { useDraft } from "../composer/drafts";
import { clamp, isOneOf } from "../lib/data";
import { routeQuery, withQuery } from "../lib/router";
import { capitalised } from "../lib/words";
import { findDay, isTimeOfDay, timeOfDay } from "../routines/schedule";
import { storeLastStart } from "./choices";

export const timingLabels = {
  now: "Now",
  daily: "Daily",
  weekdays: "Weekdays",
  weekly: "Weekly",
  hours: "Every few hours",
};
export const offeredTimings = Object.keys(timingLabels) as (keyof typeof timingLabels)[];
export const everyHours = { least: 1, most: 168 };

const defaultTime = "09:00";
const nameWords = 5;
const stopWords = ["a", "an", "and", "for", "in", "of", "on", "or", "the", "to", "with"];

export interface LaunchForm {
  message: string;
  /** These two are absent until chosen; the screen then falls back on the last start. */
  agent?: AgentKind;
  folder?: string;
  /** The edited routine's own choice, which no stored one replaces. */
  routineChoice?: AgentChoice;
  when: "now" | Schedule["kind"];
  at: string;
  day: string;
  /** As typed. */
  hours: string;
  /** Absent until typed; until then the message gives the name. */
  name?: string;
  brief: boolean;
}

const blankForm: LaunchForm = {
  message: "",
  when: "now",
  at: defaultTime,
  day: "mon",
  hours: "6",
  brief: true,
};

export function formOfQuery(query: URLSearchParams): LaunchForm {
  const [agent, when] = [query.get("agent"), query.get("when")];
  return {
    ...blankForm,
    message: query.get("prompt") ?? "",
    folder: query.get("folder") ?? undefined,
    agent: isOneOf(agentKinds, agent) ? agent : undefined,
    when: isOneOf(offeredTimings, when) ? when : "now",
  };
}

/** Where the new chat screen on that route keeps what the user changed. */
export const launchDraftKey = (route: string) => JSON.stringify(["new", route]);

/** What the form makes: a chat, a new routine, or a change to a routine. */
export type LaunchKind = "chat" | "routine" | "edit";

export const launchTitles: Record<LaunchKind, string> = {
  chat: "New chat",
  routine: "New routine",
  edit: "Edit routine",
};

/** What the form on that route makes, with the timing that the user chose on it, if any. */
export function launchKind(route: string, chosen?: LaunchForm["when"]): LaunchKind {
  const query = routeQuery(route);
  if (query.has("edit")) return "edit";
  return (chosen ?? formOfQuery(query).when) === "now" ? "chat" : "routine";
}

export function useLaunchKind(route: string): LaunchKind {
  return launchKind(route, useDraft(launchDraftKey(route)).launch?.when);
}

const fieldTime = (at: string) => timeOfDay(at)?.padStart(5, "0") ?? defaultTime;

export function formOfRoutine({
  prompt,
  name,
  agent,
  folder,
  brief,
  schedule,
  model,
  effort,
  permission,
}: Routine): LaunchForm {
  return {
    ...blankForm,
    ...(schedule.kind === "hours"
      ? { hours: String(schedule.every) }
      : { at: fieldTime(schedule.at) }),
    day: (schedule.kind === "weekly" && findDay(schedule.day)?.value) || blankForm.day,
    message: prompt,
    name,
    agent,
    folder,
    brief,
    when: schedule.kind,
    routineChoice: { model, effort, permission },
  };
}

/** The form shows only the time of a single run, so its date must survive the edit. */
function onceAt(time: string, stored: Schedule | undefined, now: number): string {
  if (stored?.kind !== "once") return time;
  if (fieldTime(stored.at) === time) return stored.at;
  const [hour = 0, minute = 0] = time.split(":").map(Number);
  const sameDay = isTimeOfDay(stored.at) ? NaN : new Date(stored.at).setHours(hour, minute, 0, 0);
  return sameDay > now ? new Date(sameDay).toISOString() : time;
}

/** Nothing for a chat that starts now. `stored` is the edited routine's schedule. */
export function scheduleOf(
  { when, at, day, hours }: LaunchForm,
  stored?: Schedule,
  now = Date.now(),
): Schedule | undefined {
  const time = at || defaultTime;
  switch (when) {
    case "now":
      return undefined;
    case "hours":
      return {
        kind: when,
        every: clamp(
          Math.round(Number(hours)) || everyHours.least,
          everyHours.least,
          everyHours.most,
        ),
      };
    case "weekly":
      return { kind: when, day, at: time };
    case "once":
      return { kind: when, at: onceAt(time, stored, now) };
    default:
      return { kind: when, at: time };
  }
}

export function routineName(message: string): string {
  const words = message
    .replace(/[.,;:!?]/g, "")
    .trim()
    .split(/\s+/, nameWords);
  while (words.length > 1 && stopWords.includes(words.at(-1)!.toLowerCase())) words.pop();
  return capitalised(words.join(" "));
}

/** Starts the chat or saves the routine, and resolves to the route that shows the result. */
export async function launch(
  form: LaunchForm & { agent: AgentKind; folder: string },
  choice: AgentChoice,
  edited?: Routine,
): Promise<string> {
  const { agent, brief } = form;
  const [prompt, folder] = [form.message.trim(), form.folder.trim()];
  const schedule = scheduleOf(form, edited?.schedule);
  if (!schedule) {
    await bridge.newAgent(agent, folder, prompt, choice);
    storeLastStart({ agent, folder, effort: choice.effort });
    return "/";
  }
  const routine = {
    name: form.name?.trim() || routineName(prompt),
    prompt,
    agent,
    folder,
    ...choice,
    schedule,
    brief,
    enabled: edited?.enabled ?? true,
    recap: edited?.recap ?? false,
  };
  const { id } = await (edited
    ? bridge.updateRoutine(edited.id, routine)
    : bridge.createRoutine(routine));
  return withQuery("/routines", { saved: id });
}
