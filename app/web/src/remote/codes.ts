/** Join codes and the six words by which people recognise a device or an account. */
import { minuteMs } from "../lib/time";
import { counted } from "../lib/words";

export const joinCodeLength = 8;

/** Smaller numbers are seconds since 1970; relays send either unit. */
const leastMilliseconds = 1e12;

function expiryTime(expiresAt: number): number {
  return expiresAt < leastMilliseconds ? expiresAt * 1000 : expiresAt;
}

export const hasExpired = (expiresAt: number) => !(Date.now() < expiryTime(expiresAt));

export function codeLifeText(expiresAt: number, now: number): string {
  const minutes = Math.max(Math.round((expiryTime(expiresAt) - now) / minuteMs), 1);
  return `The code works for ${counted(minutes, "minute")}`;
}

export function isSixWords(words: string | undefined): words is string {
  return /^[a-z]{1,16}( [a-z]{1,16}){5}$/.test(words ?? "");
}

/** What is left of typed text as a join code: "ab12-cd34!" gives "AB12CD34". */
export function typedCode(text: string): string {
  return text
    .replace(/[^a-z\d]/gi, "")
    .toUpperCase()
    .slice(0, joinCodeLength);
}

/** "AB12-CD34". */
export const dashedCode = (code: string) => code.replace(/^(.{4})(?=.)/, "$1-");
