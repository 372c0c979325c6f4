import { useEffect, useMemo, useState } from "react";
import { encode } from "uqr";
import { bridge } from "../backend/bridge";
import { friendlyError, isNetworkError } from "../backend/errors";
import type { PairingInvite } from "../backend/records";
import { Prose, StillCard } from "../deck/card/pieces";
import { sleep } from "../lib/async";
import { useAction, useClockNow } from "../lib/hooks";
import { counted } from "../lib/words";
import { Button } from "../ui/Button";
import { StateDot } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import { useScreenEscape } from "../ui/overlays";
import {
  approvePhone,
  closePhonePairing,
  minutesLeft,
  releasePhones,
  startPhonePairing,
} from "./pairing";
import styles from "./setup.module.css";
import { Footnote, PhoneHead, StepButtons } from "./SetupCard";

const pollMs = 2000;

type Step =
  | { kind: "waiting"; invite?: PairingInvite }
  | { kind: "check"; code: string; fingerprint: string }
  | { kind: "stopped"; reason: string; retryLabel: string };

/** Gets a code and waits for a phone to use it. Resolves to the step that follows. */
async function awaitPhone(
  signal: AbortSignal,
  retry: boolean,
  onInvite: (invite: PairingInvite) => void,
): Promise<Step> {
  const invite = await startPhonePairing(signal, retry);
  signal.throwIfAborted();
  onInvite(invite);
  for (;;) {
    const poll = await bridge
      .remotePollPairing(invite.rawCode)
      .catch((error) => (isNetworkError(error) ? undefined : Promise.reject(error)));
    if (poll?.status === "ready")
      return { kind: "check", code: invite.rawCode, fingerprint: poll.fingerprint };
    if (poll?.status === "expired")
      return { kind: "stopped", reason: "That code expired.", retryLabel: "New code" };
    await sleep(pollMs);
    signal.throwIfAborted();
  }
}

export function PhonePairing() {
  const [step, setStep] = useState<Step>({ kind: "waiting" });
  const [retries, setRetries] = useState(0);
  const now = useClockNow();
  useScreenEscape(closePhonePairing);
  useEffect(() => {
    const attempt = new AbortController();
    setStep({ kind: "waiting" });
    void awaitPhone(attempt.signal, retries > 0, (invite) => setStep({ kind: "waiting", invite }))
      .catch((error): Step => ({
        kind: "stopped",
        reason: friendlyError(error),
        retryLabel: "Try again",
      }))
      .then((next) => attempt.signal.aborted || setStep(next));
    return () => attempt.abort();
  }, [retries]);
  useEffect(() => () => void releasePhones(), []);

  if (step.kind === "check") return <CheckWords {...step} />;
  const invite = step.kind === "waiting" ? step.invite : undefined;
  return (
    <>
      <StillCard
        head={
          <PhoneHead
            tag={
              invite &&
              `The code works for ${counted(minutesLeft(invite.expiresAt, now), "minute")}`
            }
          />
        }
        title="Scan with your phone"
      >
        <Prose>
          Open Pelko on your phone and scan the code. No Pelko app yet? Get it from the App Store or
          Google Play first.
        </Prose>
        <div className={styles.invite}>
          {invite ? (
            <>
              <QrCode text={invite.qr} />
              <Hint>
                or type<code className="select-text">{invite.code}</code>
              </Hint>
            </>
          ) : step.kind === "stopped" ? (
            <ErrorLine>{step.reason}</ErrorLine>
          ) : (
            <Hint role="status">Getting a code…</Hint>
          )}
        </div>
      </StillCard>
      <StepButtons>
        <Button size="large" onClick={closePhonePairing}>
          Cancel
        </Button>
        {step.kind === "stopped" ? (
          <Button size="large" variant="primary" onClick={() => setRetries(retries + 1)}>
            {step.retryLabel}
          </Button>
        ) : (
          <p className={styles.waiting} role="status">
            <StateDot state="working" />
            Waiting for your phone…
          </p>
        )}
      </StepButtons>
      <Footnote>You'll check six words before your phone can see anything.</Footnote>
    </>
  );
}

export function QrCode({ text }: { text: string }) {
  const { size, data } = useMemo(() => encode(text, { border: 3 }), [text]);
  const modules = data
    .flatMap((row, y) => row.map((dark, x) => (dark ? `M${x} ${y}h1v1h-1z` : "")))
    .join("");
  return (
    <svg
      className={styles.qr}
      viewBox={`0 0 ${size} ${size}`}
      role="img"
      aria-label="Code to scan with your phone"
      shapeRendering="crispEdges"
    >
      <path d={modules} />
    </svg>
  );
}

/** A fingerprint as people compare it. */
export function SixWords({ fingerprint }: { fingerprint: string }) {
  return (
    <ol className={styles.words}>
      {fingerprint.split(/[\s-]+/).map((word, at) => (
        <li key={at}>{word}</li>
      ))}
    </ol>
  );
}

function CheckWords({ code, fingerprint }: { code: string; fingerprint: string }) {
  const { busy, error, run } = useAction(friendlyError);
  return (
    <>
      <StillCard head={<PhoneHead tag="Wants to join" />} title="Check the six words">
        <Prose>Your phone shows six words too. Approve only if they're exactly the same.</Prose>
        <SixWords fingerprint={fingerprint} />
        <ErrorLine>{error}</ErrorLine>
      </StillCard>
      <StepButtons>
        <Button size="large" disabled={busy} onClick={closePhonePairing}>
          Deny
        </Button>
        <Button
          size="large"
          variant="primary"
          disabled={busy}
          onClick={() => run(() => approvePhone(code, fingerprint))}
        >
          {busy ? "Approving…" : "Approve"}
        </Button>
      </StepButtons>
      <Footnote>
        Approving lets this phone read and answer your cards. Remove it anytime in Settings ›
        Phones.
      </Footnote>
    </>
  );
}
