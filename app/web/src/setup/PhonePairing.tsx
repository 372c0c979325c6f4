import { useEffect } from "react";
import { bridge } from "../backend/bridge";
import { friendlyError } from "../backend/errors";
import { Prose, StillCard } from "../deck/card/pieces";
import { useAction } from "../lib/hooks";
import { useCodeWait } from "../remote/codeWait";
import { CodeLife, JoinCode, QrCode, SixWords } from "../remote/pieces";
import { Button } from "../ui/Button";
import { ErrorLine, Hint } from "../ui/notes";
import { useScreenEscape } from "../ui/overlays";
import { approvePhone, closePhonePairing, releasePhones, startPhonePairing } from "./pairing";
import styles from "./setup.module.css";
import { Footnote, PhoneHead, StepButtons, StepWaiting } from "./SetupCard";

const qrSize = 168;
const invites = { start: startPhonePairing, poll: bridge.remotePollPairing };

export function PhonePairing() {
  const [wait, restart] = useCodeWait(invites);
  useScreenEscape(closePhonePairing);
  useEffect(() => () => void releasePhones(), []);
  if (wait.step === "check")
    return <CheckWords code={wait.code.rawCode} fingerprint={wait.words} />;

  const invite = wait.step === "waiting" ? wait.code : undefined;
  const problem =
    wait.step === "failed"
      ? friendlyError(wait.error)
      : wait.step === "expired" && "That code expired.";
  return (
    <>
      <StillCard
        head={<PhoneHead tag={invite && <CodeLife expiresAt={invite.expiresAt} />} />}
        title="Scan with your phone"
      >
        <Prose>
          Open Pelko on your phone and scan the code. No Pelko app yet? Get it from the App Store or
          Google Play first.
        </Prose>
        <div className={styles.invite}>
          {invite ? (
            <>
              <QrCode text={invite.qr} size={qrSize} label="Code to scan with your phone" />
              <div>
                <Hint>or type</Hint>
                <JoinCode>{invite.code}</JoinCode>
              </div>
            </>
          ) : problem ? (
            <ErrorLine>{problem}</ErrorLine>
          ) : (
            <Hint role="status">Getting a code…</Hint>
          )}
        </div>
      </StillCard>
      <StepButtons>
        <Button size="large" onClick={closePhonePairing}>
          Cancel
        </Button>
        {problem ? (
          <Button size="large" variant="primary" onClick={restart}>
            {wait.step === "expired" ? "New code" : "Try again"}
          </Button>
        ) : (
          <StepWaiting>Waiting for your phone…</StepWaiting>
        )}
      </StepButtons>
      <Footnote>You'll check six words before your phone can see anything.</Footnote>
    </>
  );
}

function CheckWords({ code, fingerprint }: { code: string; fingerprint: string }) {
  const { busy, error, run } = useAction(friendlyError);
  return (
    <>
      <StillCard head={<PhoneHead tag="Wants to join" />} title="Check the six words">
        <Prose>Your phone shows six words too. Approve only if they're exactly the same.</Prose>
        <SixWords words={fingerprint} />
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
        Approving lets this phone read and answer your cards. Remove it anytime in Settings › Phones
        and computers.
      </Footnote>
    </>
  );
}
