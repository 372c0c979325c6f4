/** The table rows of "measure.h", for the benchmarks that are written in TypeScript. */

export function median(samples: number[]): number {
  return samples.toSorted((a, b) => a - b)[Math.floor(samples.length / 2)]!;
}

const milliseconds = (value: number) => `${value.toFixed(2)} ms`;

/** As there, `PELKO_BENCH_ROWS=memory` keeps the rows whose figure is memory alone. */
const memoryRowsOnly = process.env.PELKO_BENCH_ROWS === "memory";

function printRow(what: string, figure: string, target = "", met = true, memory = false): void {
  if (memoryRowsOnly && !memory) return;
  process.stdout.write(`| ${what} | ${figure} | ${target}${met ? "" : " **missed**"} |\n`);
}

export function reportTime(what: string, ms: number): void {
  printRow(what, milliseconds(ms));
}

/** `ms` against `baselineMs`, whose ratio should be at most `limit`. */
export function reportRatio(what: string, ms: number, baselineMs: number, limit: number): void {
  const ratio = ms / baselineMs;
  const figure = `${ratio.toFixed(2)}× (${milliseconds(ms)} / ${milliseconds(baselineMs)})`;
  printRow(what, figure, `≤ ${limit}×`, ratio <= limit);
}

export function reportAmount(what: string, amount: number, unit: string, limit: number): void {
  printRow(what, `${amount.toFixed(1)} ${unit}`, `≤ ${limit} ${unit}`, amount <= limit);
}

export function reportMemory(what: string, mb: number, limitMb: number): void {
  printRow(what, `${mb.toFixed(1)} MB`, `≤ ${limitMb} MB`, mb <= limitMb, true);
}
