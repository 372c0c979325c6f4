/** Times as the interface words them. Instants are milliseconds since 1970, in local time. */
import { timeLocales } from "../backend/shell";

export const minuteMs = 60_000;
export const hourMs = 60 * minuteMs;
export const dayMs = 24 * hourMs;

const twoDigits = (value: number) => String(value).padStart(2, "0");

/** "09:05". */
export function clockText(time: number): string {
  const date = new Date(time);
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

/** The hour and minute as the user's locale writes them: "14:19", or "2:19 PM". */
export function localTimeText(time: number): string {
  return new Date(time).toLocaleTimeString(timeLocales(), { hour: "numeric", minute: "2-digit" });
}

/** "2026-03-01T09:05", the value of a date-and-time field. */
export function fieldValue(time: number): string {
  const date = new Date(time);
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}T${clockText(time)}`;
}

/** `hour` o'clock on the calendar day `days` after that of `time`. */
export function dayAt(time: number, days = 0, hour = 0): number {
  const date = new Date(time);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days, hour).getTime();
}

export function shortWeekday(time: number): string {
  return new Date(time).toLocaleDateString("en-GB", { weekday: "short" });
}

export function dayAndMonth(time: number): string {
  return new Date(time).toLocaleDateString("en-GB", { day: "numeric", month: "short" });
}

/** "less than a minute", "12 min", "2 h 5 min". */
export function elapsedText(since: string, now: number): string {
  const minutes = Math.floor((now - Date.parse(since)) / minuteMs);
  if (!(minutes >= 1)) return "less than a minute";
  if (minutes < 60) return `${minutes} min`;
  const hours = `${Math.floor(minutes / 60)} h`;
  return minutes % 60 === 0 ? hours : `${hours} ${minutes % 60} min`;
}
