import { onTestFinished } from "vitest";

type Handler = Parameters<typeof onTestFinished>[0];

/**
 * `onTestFinished` for what a test may make by the thousand. Vitest keeps a stack trace of each
 * registration, and a trace that has not been printed yet holds the objects of the calls on the
 * stack: registered from a constructor, it would keep the new object, its output and its child
 * process until the test ends. Registered a moment later, it keeps nothing of them.
 */
export function whenTestFinishes(handler: Handler): void {
  queueMicrotask(() => onTestFinished(handler));
}

/**
 * Shows what `text` gives, under the title, when the test fails: the output of programs that tell
 * why, which the test itself does not read.
 */
export function showWhenFailed(title: string, text: () => string): void {
  whenTestFinishes(({ task }) => {
    const shown = task.result?.state === "fail" ? text().trim() : "";
    if (shown) console.error(`${title}:\n${shown}`);
  });
}
