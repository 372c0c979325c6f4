import { vi } from "vitest";

type Found<T> = Exclude<T, false | null | undefined>;

/**
 * Polls `probe` until it gives something other than false, null or undefined, and returns that.
 * `what` may be a function, which then also tells what the last probe saw. It fails after a minute,
 * or after `timeout` ms.
 */
export function until<T>(
  what: string | (() => string),
  probe: () => T | Promise<T>,
  { timeout = 60_000 }: { timeout?: number } = {},
): Promise<Found<T>> {
  return vi.waitFor(
    async () => {
      const found = await probe();
      if (found === false || found == null)
        throw new Error(`Timed out waiting for ${typeof what === "string" ? what : what()}`);
      return found as Found<T>;
    },
    { timeout, interval: 20 },
  );
}
