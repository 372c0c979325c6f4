import { vi } from "vitest";

type Found<T> = Exclude<T, false | null | undefined>;

/**
 * Polls `probe` until it gives something other than false, null or undefined, and returns that.
 * `what` may be a function, which then also tells what the last probe saw. It fails after a minute,
 * or after `timeout` ms.
 *
 * Work whose length the machine's load sets, such as copying a program of some hundred megabytes,
 * names what shows it moving as `progress`: then the wait fails only once that has stood still for
 * the timeout, however long the work takes.
 */
export function until<T>(
  what: string | (() => string),
  probe: () => T | Promise<T>,
  { timeout = 60_000, progress }: { timeout?: number; progress?: () => unknown } = {},
): Promise<Found<T>> {
  const failure = () => `Timed out waiting for ${typeof what === "string" ? what : what()}`;
  if (progress) return untilStill(failure, probe, progress, timeout);
  return vi.waitFor(
    async () => {
      const found = await probe();
      if (found === false || found == null) throw new Error(failure());
      return found as Found<T>;
    },
    { timeout, interval: 20 },
  );
}

async function untilStill<T>(
  failure: () => string,
  probe: () => T | Promise<T>,
  progress: () => unknown,
  timeout: number,
): Promise<Found<T>> {
  let seen = JSON.stringify(progress());
  let movedAt = Date.now();
  for (;;) {
    const found = await probe();
    if (found !== false && found != null) return found as Found<T>;
    const now = JSON.stringify(progress());
    if (now !== seen) [seen, movedAt] = [now, Date.now()];
    else if (Date.now() - movedAt > timeout)
      throw new Error(`${failure()}, which has not moved for ${timeout / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
