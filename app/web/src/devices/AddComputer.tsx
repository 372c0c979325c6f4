/** The three ways of adding a computer to the account. */
import { ChevronRight, Copy, KeyRound, Network, SquareTerminal } from "lucide-react";
import { useState } from "react";
import { friendlyError } from "../backend/errors";
import type { JoinLookup, RemoteStatus } from "../backend/records";
import { copyText, cx } from "../lib/dom";
import { useAction } from "../lib/hooks";
import { MarkedText } from "../message/MessageRenderer";
import { dashedCode, isSixWords, joinCodeLength, typedCode } from "../remote/codes";
import { SixWords } from "../remote/pieces";
import { Button, Buttons } from "../ui/Button";
import { TextField } from "../ui/fields";
import { IconMark, Tag } from "../ui/marks";
import { Hint } from "../ui/notes";
import { type Account, approveComputer, installerCommand, lookUpComputer } from "./account";
import styles from "./devices.module.css";
import { SshPanel } from "./SshPanel";
import { Step, TrustStep } from "./Step";

const releaseUrl: string = import.meta.env.VITE_RELEASE_URL ?? "";

const ways = [
  {
    way: "ssh",
    icon: Network,
    label: "Install over SSH",
    note: "Set up another Linux computer here and choose its coding agents.",
  },
  {
    way: "command",
    icon: SquareTerminal,
    label: "Copy terminal command",
    note: "Run the installer yourself in a shell on the other computer.",
  },
  {
    way: "code",
    icon: KeyRound,
    label: "Enter code",
    note: "Pelko is already showing a code on the other computer.",
  },
] as const;
type Way = (typeof ways)[number]["way"];

export interface AddProps {
  account: Account;
  connected: boolean;
  onStatus: (status: RemoteStatus) => void;
  onClose: () => void;
}

/** One way of adding, which can go back to the choice. */
export type WayProps = AddProps & { onBack: () => void };

export function AddComputer(props: AddProps) {
  const { account, onClose } = props;
  const [way, setWay] = useState<Way>();
  const [copied, setCopied] = useState<boolean>();
  const command = releaseUrl && installerCommand(releaseUrl, account.words);
  const copy = async () => command && setCopied(await copyText(command));
  const onBack = () => setWay(undefined);
  const cancel = { label: "Cancel", run: onClose };

  if (way === "ssh") return <SshPanel {...props} onBack={onBack} />;
  if (way === "code") return <ByCode {...props} onBack={onBack} />;
  if (way === "command")
    return (
      <Step
        key={way}
        title="Install in a terminal"
        note={
          command &&
          "Connect to the other computer over SSH and paste this command there. It installs Pelko and opens setup. Choose your agents and allow Pelko to start at login."
        }
        error={
          !command &&
          "This build of Pelko has no address to download it from. Install Pelko on the other computer yourself, then enter its code."
        }
        main={{ label: "Enter code", run: () => setWay("code") }}
        others={[{ label: "Back", run: onBack }, cancel]}
        onEscape={onClose}
      >
        {command && (
          <>
            <pre className={cx(styles.command, "select-text")}>{command}</pre>
            <Buttons>
              <Button icon={Copy} onClick={copy}>
                Copy command
              </Button>
              <Hint role="status">
                {copied ? "Copied" : copied === false && "Select and copy the command above."}
              </Hint>
            </Buttons>
            <Hint>
              The command {isSixWords(account.words) && "checks your account words and "}contains no
              login credentials. When setup shows an eight-character code, enter it here.
            </Hint>
          </>
        )}
      </Step>
    );

  const choose = (chosen: Way) => {
    setWay(chosen);
    if (chosen === "command") void copy();
  };
  return (
    <Step title="Add a computer" others={[cancel]} onEscape={onClose}>
      <div className={styles.ways}>
        {ways.map(({ way, icon, label, note }) => (
          <button key={way} type="button" onClick={() => choose(way)}>
            <IconMark icon={icon} />
            <span>
              <b>
                {label} {way === "ssh" && <Tag>Recommended</Tag>}
              </b>
              <span className="muted">{note}</span>
            </span>
            <ChevronRight className="muted" />
          </button>
        ))}
      </div>
    </Step>
  );
}

function ByCode({ account, onStatus, onBack, onClose }: WayProps) {
  const [code, setCode] = useState("");
  const [computer, setComputer] = useState<JoinLookup>();
  const [approved, setApproved] = useState(false);
  const { busy, error, run, clear } = useAction(friendlyError);
  const leaving = (back: () => void) => ({
    error,
    others: [
      { label: "Back", disabled: busy, run: () => (clear(), back()) },
      { label: "Cancel", run: onClose },
    ],
    onEscape: onClose,
  });

  if (approved && account.words)
    return (
      <Step
        title="Computer approved"
        note="Check the account words on the other computer. Confirm there only if all six match."
        main={{ label: "Done", run: onClose }}
        onEscape={onClose}
      >
        <SixWords words={account.words} label="Account words" />
      </Step>
    );
  if (computer) {
    const approve = () =>
      run(async () => {
        onStatus(await approveComputer(account, code, computer));
        if (account.words) setApproved(true);
        else onClose();
      });
    return (
      <TrustStep
        computer={computer}
        check="Check that all six words match the ones shown on the other computer."
        busy={busy}
        onApprove={approve}
        {...leaving(() => setComputer(undefined))}
      />
    );
  }
  return (
    <Step
      title="Enter the code shown on the other computer"
      note={
        <MarkedText text="In Pelko, choose to join your existing account. From a terminal, run `pelko --host-cli join`." />
      }
      main={{
        label: busy ? "Checking…" : "Look it up",
        disabled: busy || code.length < joinCodeLength,
        run: () => run(async () => setComputer(await lookUpComputer(account, code))),
      }}
      {...leaving(onBack)}
    >
      <TextField
        autoFocus
        className={styles.codeField}
        aria-label="Join code"
        placeholder="ABCD-1234"
        value={dashedCode(code)}
        readOnly={busy}
        onChange={({ target }) => setCode(typedCode(target.value))}
      />
    </Step>
  );
}
