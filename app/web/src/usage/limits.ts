/** Agents' usage limits in words. Times are in seconds since 1970. */
import type { AgentUsage, UsageWindow } from "../backend/records";
import { timeLocales } from "../backend/shell";
import { dotted } from "../lib/words";

const minutesPer = { hour: 60, day: 1440, week: 10_080 };
const shortWindowMinutes = 300;
export const nearlyUsedPercent = 85;

export function windowName({ minutes }: UsageWindow): string {
  if (!minutes) return "Quota";
  if (minutes === minutesPer.week) return "Weekly";
  if (minutes % minutesPer.day === 0) return `${minutes / minutesPer.day}-day`;
  return minutes % minutesPer.hour === 0 ? `${minutes / minutesPer.hour}-hour` : `${minutes}-min`;
}

/** Whether every agent that reports has the usual two windows, which the header can then name. */
export function hasStandardWindows(rows: AgentUsage[]): boolean {
  const reporting = rows.filter(({ windows }) => windows.length > 0);
  return (
    reporting.length > 0 &&
    reporting.every(
      ({ windows }) =>
        windows[0]?.minutes === shortWindowMinutes && windows[1]?.minutes === minutesPer.week,
    )
  );
}

export const hasEnded = ({ resetsAt }: UsageWindow, now: number) =>
  resetsAt !== null && resetsAt <= now;

export function countdownText({ resetsAt }: UsageWindow, now: number): string {
  if (resetsAt === null) return "Reset unknown";
  const minutes = Math.ceil((resetsAt - now) / 60);
  const hours = Math.floor(minutes / 60);
  if (minutes <= 0) return "Refresh for new limits";
  if (hours >= 24) return `Resets in ${Math.floor(hours / 24)}d ${hours % 24}h`;
  return hours > 0 ? `Resets in ${hours}h ${minutes % 60}m` : `Resets in ${minutes}m`;
}

/** When the first countdown next changes; infinite when none is running. */
export function nextTick(rows: AgentUsage[], now: number): number {
  const ticks = rows
    .flatMap(({ windows }) => windows)
    .map(({ resetsAt }) =>
      resetsAt !== null && resetsAt > now ? now + 1 + ((resetsAt - now - 1) % 60) : Infinity,
    );
  return Math.min(...ticks);
}

export function detailText(window: UsageWindow, now: number): string {
  const moment = (time: number) =>
    new Date(time * 1000).toLocaleString(timeLocales(), {
      month: "short",
      day: "numeric",
      hour: "numeric",
      minute: "2-digit",
    });
  if (hasEnded(window, now))
    return dotted(windowName(window), "Limit window ended. Refresh to check again.");
  return dotted(
    windowName(window),
    `${Math.max(100 - window.usedPercent, 0)}% left`,
    window.resetsAt !== null && `Resets ${moment(window.resetsAt)}`,
    `Reported ${moment(window.observedAt)}`,
  );
}

/** What is wrong with the account, if anything. */
export function accountProblem({ status }: AgentUsage): string | undefined {
  return status === "signedOut"
    ? "Signed out"
    : status === "exhausted"
      ? "Out of usage"
      : undefined;
}

export const noLimitsTexts = {
  claude: "No limits reported. Check /usage in Claude Code.",
  codex: "Codex hasn’t reported limits for this account.",
  antigravity: "No quota reported by the connected editor.",
};

/** What a row without windows says in their place: an empty label tells that none could be read. */
export function noWindowsText(row: AgentUsage): string {
  if (row.status === "unavailable" && row.label === "")
    return "Pelko couldn’t read its usage just now. Refresh to try again.";
  return noLimitsTexts[row.agent];
}
