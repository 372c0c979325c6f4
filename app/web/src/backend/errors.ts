/** Turns whatever a command rejected with into a sentence for people. */

export const unreachableText =
  "Pelko couldn't reach its server. Check your connection and try again.";
const stillTryingText = "Pelko couldn't reach its server and will keep trying.";

// "connect" must start a word: "disconnected" and "Reconnect" come in sentences that already
// tell the user what to do.
const networkWords =
  /could not reach|error sending request|network|timed? ?out|\bconnect|unreachable|temporar|reset|50[234]|429|fetch|ping failed/i;

/** For a failure that changes nothing on screen. */
export function ignore(): undefined {}

export function errorText(error: unknown): string {
  const message = (error as { message?: unknown } | null | undefined)?.message;
  return typeof message === "string" ? message : String(error);
}

export function isNetworkError(error: unknown): boolean {
  return networkWords.test(errorText(error));
}

export function friendlyError(error: unknown): string {
  return isNetworkError(error) ? unreachableText : errorText(error);
}

/** Like `friendlyError`, for work that retries by itself. */
export function backgroundError(error: unknown): string {
  return isNetworkError(error) ? stillTryingText : errorText(error);
}
