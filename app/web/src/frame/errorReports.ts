import { debugLog } from "../backend/windows";
import { cutText } from "../lib/characters";

const messageMaxLength = 200;
const stackMaxLength = 1500;

/** One line about something thrown that nothing caught. */
export function errorReport(kind: "error" | "rejection", route: string, thrown: unknown): string {
  const place = `${kind} ${route}`;
  if (!(thrown instanceof Error))
    return `${place}: (not an Error: ${thrown === null ? "null" : typeof thrown})`;
  const line = `${place}: ${thrown.name}: ${cutText(thrown.message, messageMaxLength)}`;
  if (!thrown.stack) return line;
  return `${line} | ${cutText(
    thrown.stack
      .trim()
      .split(/\s*\n\s*/)
      .join(" < "),
    stackMaxLength,
  )}`;
}

export function installErrorReports(loadRoute: string): void {
  addEventListener("error", ({ error, message }) =>
    debugLog(errorReport("error", loadRoute, error === undefined ? new Error(message) : error)),
  );
  addEventListener("unhandledrejection", ({ reason }) =>
    debugLog(errorReport("rejection", loadRoute, reason)),
  );
}
