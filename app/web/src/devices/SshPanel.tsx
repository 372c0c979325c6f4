import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { Button } from "../ui/Button";
import { ChoiceRow, Labelled, TextField } from "../ui/fields";
import { Banner, ErrorLine, Hint } from "../ui/notes";
import type { WayProps } from "./AddComputer";
import styles from "./devices.module.css";
import { SshPrompt } from "./SshPrompt";
import { hostMaxLength, isSshAddress, SshSetup } from "./SshSetup";
import { Step } from "./Step";

const addressRule =
  "Use user@host or a name from ~/.ssh/config. Leave out the ssh command, passwords and options.";

/** Asks for the other computer's address, then follows its set-up. */
export function SshPanel(props: WayProps) {
  const { account, connected, onStatus, onBack, onClose } = props;
  const [address, setAddress] = useState("");
  const [consent, setConsent] = useState(false);
  const [setup, setSetup] = useState<SshSetup>();
  useEffect(() => () => setup?.close(), [setup]);
  if (setup) return <Dialogue {...props} setup={setup} onRetry={() => setSetup(undefined)} />;

  const host = address.trim();
  const valid = isSshAddress(host);
  const Rule = host && !valid ? ErrorLine : Hint;
  const start = () => {
    const started = new SshSetup(host, account, onStatus);
    setSetup(started);
    void started.start();
  };
  return (
    <Step
      title="Install over SSH"
      note="Keep the other computer on and signed in. Start its SSH server and test your SSH key in a terminal first. Pelko uses your existing key or SSH agent and checks the known host."
      main={{ label: "Install and set up", disabled: !connected || !valid || !consent, run: start }}
      others={[
        { label: "Back", run: onBack },
        { label: "Cancel", run: onClose },
      ]}
      onEscape={onClose}
    >
      <div className={styles.lead}>
        <Labelled label="SSH address">
          <TextField
            autoFocus
            autoCapitalize="off"
            placeholder="sam@mini.local"
            maxLength={hostMaxLength}
            aria-invalid={host !== "" && !valid}
            value={address}
            onChange={({ target }) => {
              setAddress(target.value);
              setConsent(false);
            }}
          />
        </Labelled>
        <Rule>{addressRule}</Rule>
      </div>
      <ChoiceRow
        multi
        label="Install Pelko and start it at login"
        note={`Pelko will run in the background on ${valid ? host : "the other computer"} as this user. Its agents can access this user’s files.`}
        picked={consent}
        disabled={!valid}
        onClick={() => setConsent(!consent)}
      />
      {!connected && <Banner tone="needs_you">Reconnect to Pelko to start setup.</Banner>}
    </Step>
  );
}

function Dialogue({
  setup,
  account,
  onRetry,
  onBack,
  onClose,
}: WayProps & { setup: SshSetup; onRetry: () => void }) {
  const step = useStore(setup.step);
  return (
    <>
      <div className={styles.host}>
        <code className="truncate">{setup.host}</code>
        {step.prompt.kind !== "complete" && (
          <Button size="small" variant="quiet" onClick={onClose}>
            Cancel
          </Button>
        )}
      </div>
      <SshPrompt
        key={step.serial}
        {...{ setup, step, onRetry, onBack, onClose }}
        accountWords={account.words}
      />
    </>
  );
}
