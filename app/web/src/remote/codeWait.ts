/** Showing a code and waiting until another device has used it, for pairing and for joining. */
import { useEffect, useEffectEvent, useState } from "react";
import { isNetworkError } from "../backend/errors";
import type { JoinPoll, PairingPoll } from "../backend/records";
import { sleep } from "../lib/async";

const pollMs = 2000;

export type CodeWait<Code> =
  | { step: "starting" | "expired" }
  | { step: "waiting"; code: Code }
  /** `words` are those of the phone that wants to join, or of the account that approved. */
  | { step: "check"; code: Code; words: string }
  | { step: "failed"; error: unknown };

export interface CodeSource<Code> {
  /** `retry` is set for every code but the first. */
  start: (signal: AbortSignal, retry: boolean) => Promise<Code>;
  poll: (rawCode: string) => Promise<PairingPoll | JoinPoll>;
}

function unlessNetworkError(error: unknown): undefined {
  if (!isNetworkError(error)) throw error;
}

async function outcomeOf<Code extends { rawCode: string }>(
  code: Code,
  poll: CodeSource<Code>["poll"],
  signal: AbortSignal,
): Promise<CodeWait<Code>> {
  for (; ; await sleep(pollMs)) {
    signal.throwIfAborted();
    const answer = await poll(code.rawCode).catch(unlessNetworkError);
    if (!answer || answer.status === "waiting") continue;
    if (answer.status === "expired") return { step: "expired" };
    const words = answer.status === "ready" ? answer.fingerprint : answer.accountFingerprint;
    return { step: "check", code, words };
  }
}

/** Reports each step of one code's life, and nothing once `signal` is aborted. */
export async function waitOnCode<Code extends { rawCode: string }>(
  { start, poll }: CodeSource<Code>,
  retry: boolean,
  signal: AbortSignal,
  onStep: (wait: CodeWait<Code>) => void,
): Promise<void> {
  const report = (wait: CodeWait<Code>) => signal.aborted || onStep(wait);
  try {
    const code = await start(signal, retry);
    report({ step: "waiting", code });
    report(await outcomeOf(code, poll, signal));
  } catch (error) {
    report({ step: "failed", error });
  }
}

/** Asks for a code on mount and at each call of the returned function. */
export function useCodeWait<Code extends { rawCode: string }>(source: CodeSource<Code>) {
  const [wait, setWait] = useState<CodeWait<Code>>({ step: "starting" });
  const [attempt, setAttempt] = useState(0);
  const begin = useEffectEvent((signal: AbortSignal) =>
    waitOnCode(source, attempt > 0, signal, setWait),
  );
  useEffect(() => {
    const abandoned = new AbortController();
    void begin(abandoned.signal);
    return () => abandoned.abort();
  }, [attempt]);

  const restart = () => {
    setWait({ step: "starting" });
    setAttempt((count) => count + 1);
  };
  return [wait, restart] as const;
}
