import { bridge } from "../backend/bridge";
import { friendlyError } from "../backend/errors";
import type { RemoteStatus } from "../backend/records";
import { useAction } from "../lib/hooks";
import { useCodeWait } from "../remote/codeWait";
import { JoinCode, Progress, QrCode, Scannable, SixWords } from "../remote/pieces";
import { Step } from "./Step";

const qrSize = 164;
const invites = { start: () => bridge.remoteStartPairing(), poll: bridge.remotePollPairing };

export function PairPhone({
  onStatus,
  onClose,
}: {
  onStatus: (status: RemoteStatus) => void;
  onClose: () => void;
}) {
  const [wait, restart] = useCodeWait(invites);
  const approval = useAction(friendlyError);
  const closable = {
    others: [{ label: "Cancel", disabled: approval.busy, run: onClose }],
    onEscape: onClose,
  };

  if (wait.step === "expired")
    return (
      <Step
        title="That join code expired."
        main={{ label: "New code", run: restart }}
        {...closable}
      />
    );
  if (wait.step === "failed")
    return (
      <Step
        error={friendlyError(wait.error)}
        main={{ label: "Try again", run: restart }}
        {...closable}
      />
    );
  if (wait.step === "check") {
    const approve = () =>
      approval.run(async () => {
        onStatus(await bridge.remoteApprovePairing(wait.code.rawCode, wait.words));
        onClose();
      });
    return (
      <Step
        key="check"
        title="Check these six words on your phone"
        note="Approve only if your phone shows the exact same six words."
        error={approval.error}
        main={{
          label: approval.busy ? "Approving…" : "Approve",
          disabled: approval.busy,
          run: approve,
        }}
        {...closable}
      >
        <SixWords words={wait.words} />
      </Step>
    );
  }

  const invite = wait.step === "waiting" ? wait.code : undefined;
  return (
    <Step {...closable}>
      <Scannable
        qr={<QrCode text={invite?.qr} size={qrSize} label="Code to scan with your phone" />}
      >
        {invite ? (
          <>
            <p>Scan this in Pelko on your phone, or type the code.</p>
            <JoinCode>{invite.code}</JoinCode>
            <Progress>Waiting for your phone… You will check six words before approving.</Progress>
          </>
        ) : (
          <p role="status" className="muted">
            Getting a join code…
          </p>
        )}
      </Scannable>
    </Step>
  );
}
