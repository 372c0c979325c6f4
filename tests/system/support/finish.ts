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
