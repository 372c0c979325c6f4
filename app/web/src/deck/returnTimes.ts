import { dayAt, hourMs } from "../lib/time";

const evening = { hour: 18, offeredBefore: 17 };
const morningHour = 9;

/** The ready-made times at which a card that is put off can come back. */
export function returnTimes(now: number): { label: string; time: number }[] {
  const offersEvening = new Date(now).getHours() < evening.offeredBefore;
  return [
    { label: "In 1 hour", time: now + hourMs },
    ...(offersEvening ? [{ label: "This evening", time: dayAt(now, 0, evening.hour) }] : []),
    { label: "Tomorrow morning", time: dayAt(now, 1, morningHour) },
  ];
}
