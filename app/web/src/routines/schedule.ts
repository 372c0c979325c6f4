/** Schedules and runs in words. */
import type { LastRun, Schedule } from "../backend/records";
import {
  clockText,
  dayAndMonth,
  dayAt,
  dayMs,
  localTimeText,
  minuteMs,
  shortWeekday,
} from "../lib/time";

export const days = [
  "Monday",
  "Tuesday",
  "Wednesday",
  "Thursday",
  "Friday",
  "Saturday",
  "Sunday",
].map((name) => ({
  value: name.slice(0, 3).toLowerCase(),
  label: name.slice(0, 3),
  plural: `${name}s`,
}));

export const findDay = (day: string) =>
  days.find(({ value }) => value === day.trim().toLowerCase().slice(0, 3));

export const isTimeOfDay = (at: string) => /^\d{1,2}:\d{2}$/.test(at);

/** The local time of day in a schedule's `at`, which for a single run may hold a date as well. */
export function timeOfDay(at: string): string | undefined {
  if (isTimeOfDay(at)) return at;
  return Number.isNaN(Date.parse(at)) ? undefined : clockText(Date.parse(at));
}

export function scheduleText(schedule: Schedule): string {
  switch (schedule.kind) {
    case "daily":
      return `Every day at ${schedule.at}`;
    case "weekdays":
      return `Weekdays at ${schedule.at}`;
    case "weekly":
      return `${findDay(schedule.day)?.plural ?? "Weekly"} at ${schedule.at}`;
    case "hours":
      return schedule.every === 1 ? "Every hour" : `Every ${schedule.every} hours`;
    case "once":
      return `Once at ${timeOfDay(schedule.at) ?? schedule.at}`;
  }
}

export function nextRunText(at: string, now: number): string {
  const time = Date.parse(at);
  const minutes = Math.round((time - now) / minuteMs);
  if (minutes <= 0) return "now";
  if (minutes < 60) return `in ${minutes} min`;
  if (minutes < 12 * 60) return `in ${Math.round(minutes / 60)} h`;
  const day =
    time < dayAt(now, 1) ? "today" : time < dayAt(now, 2) ? "tomorrow" : shortWeekday(time);
  return `${day} at ${clockText(time)}`;
}

export function agoText(at: string, now: number): string {
  const minutes = Math.round((now - Date.parse(at)) / minuteMs);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  if (minutes < 24 * 60) return `${Math.round(minutes / 60)} h ago`;
  const count = Math.round(minutes / (24 * 60));
  return count === 1 ? "yesterday" : `${count} days ago`;
}

export function lastRunText({ at, outcome, headline }: LastRun, now: number): string {
  switch (outcome) {
    case "running":
      return "Running now";
    case "done":
      return `${agoText(at, now)}: ${headline || "finished"}`;
    case "failed":
      return `Did not run ${agoText(at, now)}: ${headline || "it failed"}`;
    case "skipped":
      return headline || "Skipped while Pelko was closed";
  }
}

export function runTimeText(at: string, now: number): string {
  const time = Date.parse(at);
  if (dayAt(time) === dayAt(now)) return localTimeText(time);
  return now - time < 6 * dayMs
    ? `${shortWeekday(time)} ${localTimeText(time)}`
    : dayAndMonth(time);
}
