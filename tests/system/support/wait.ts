import { vi } from "vitest";

type Found<T> = Exclude<T, false | null | undefined>;

/** Polls `probe` until it gives something other than false, null or undefined, and returns that. */
export function until<T>(what: string, probe: () => T | Promise<T>): Promise<Found<T>> {
  return vi.waitFor(
    async () => {
      const found = await probe();
      if (found === false || found == null) throw new Error(`Timed out waiting for ${what}`);
      return found as Found<T>;
    },
    { timeout: 60_000, interval: 20 },
  );
}
