/** The arithmetic of throwing a card, by pointer or by two fingers on a trackpad. */
import { clamp } from "../lib/data";

export const thresholdOfWidth = 0.35;
const fling = { speed: 650, distance: 40 };
const speedWindow = { ms: 80, samples: 12 };
const wheel = { lockPx: 6, horizontalBias: 1.2, linePx: 16, endMs: 90, restMs: 450 };

/** Which way a card released at `offset` px and `speed` px/s goes, if any. */
export function throwDirection(
  offset: number,
  speed: number,
  threshold: number,
): "left" | "right" | undefined {
  const thrown =
    Math.abs(speed) > fling.speed &&
    Math.abs(offset) > fling.distance &&
    Math.sign(speed) === Math.sign(offset);
  if (!thrown && Math.abs(offset) <= threshold) return undefined;
  return offset > 0 ? "right" : "left";
}

export function flyOutMs(distance: number, speed: number): number {
  return clamp((1600 * distance) / Math.max(Math.abs(speed), 2200), 140, 260);
}

/** The last moments of a movement, which give its speed. */
export class Trail {
  private samples: { time: number; offset: number }[] = [];

  add(time: number, offset: number): void {
    this.samples = [...this.samples, { time, offset }]
      .filter((sample) => time - sample.time <= speedWindow.ms)
      .slice(-speedWindow.samples);
  }

  /** In px/s. */
  speed(): number {
    const [first, last] = [this.samples[0], this.samples.at(-1)];
    return first && last && last.time > first.time
      ? ((last.offset - first.offset) / (last.time - first.time)) * 1000
      : 0;
  }
}

export interface Gesture {
  move(offset: number): void;
  /** Resolves to whether the card was answered. */
  release(speed: number): Promise<boolean>;
}

export type WheelSample = Pick<WheelEvent, "deltaX" | "deltaY" | "deltaMode" | "timeStamp"> & {
  webkitDirectionInvertedFromDevice?: boolean;
};

/** Turns a run of wheel events into one gesture, and keeps its momentum from the next card. */
export class WheelSwipes {
  private run?: { x: number; y: number; trail: Trail; gesture?: Gesture; ignored: boolean };
  private endTimer?: ReturnType<typeof setTimeout>;
  private restsUntil = 0;

  /** Returns whether the event was used up. `begin` gives nothing to leave a swipe alone. */
  take(event: WheelSample, begin: () => Gesture | undefined): boolean {
    if (performance.now() < this.restsUntil) {
      this.restsUntil = Math.max(this.restsUntil, performance.now() + wheel.endMs);
      return true;
    }
    const run = (this.run ??= { x: 0, y: 0, trail: new Trail(), ignored: false });
    clearTimeout(this.endTimer);
    this.endTimer = setTimeout(() => void this.end(), wheel.endMs);

    const scale = event.deltaMode === 1 ? wheel.linePx : 1;
    run.x += event.deltaX * scale * (event.webkitDirectionInvertedFromDevice === false ? 1 : -1);
    run.y += event.deltaY * scale;
    if (!run.gesture && !run.ignored && Math.hypot(run.x, run.y) >= wheel.lockPx) {
      run.gesture = Math.abs(run.x) > wheel.horizontalBias * Math.abs(run.y) ? begin() : undefined;
      run.ignored = !run.gesture;
    }
    run.trail.add(event.timeStamp, run.x);
    run.gesture?.move(run.x);
    return run.gesture !== undefined;
  }

  private async end(): Promise<void> {
    const { gesture, trail } = this.run!;
    this.run = undefined;
    if (!gesture) return;
    // Rest at once: the next card is up before the back end confirms the answer.
    this.restsUntil = performance.now() + wheel.restMs;
    if (!(await gesture.release(trail.speed()))) this.restsUntil = 0;
  }
}
