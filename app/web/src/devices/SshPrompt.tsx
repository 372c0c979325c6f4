/** The view of each step of a set-up over SSH. */
import { ArrowUpRight, Copy } from "lucide-react";
import { useState } from "react";
import { copyText } from "../lib/dom";
import { useAction } from "../lib/hooks";
import { MarkedText } from "../message/MessageRenderer";
import { Progress, SixWords } from "../remote/pieces";
import { Button, Buttons } from "../ui/Button";
import { ChoiceGroup, ChoiceRow, Labelled, TextField } from "../ui/fields";
import { AgentMark, agentMeta } from "../ui/marks";
import { Banner, ErrorLine, Hint } from "../ui/notes";
import { type Prompt, replyProblem, type SetupStep, type SshSetup } from "./SshSetup";
import { Step, type StepAction, TrustStep } from "./Step";

interface SshPromptProps {
  setup: SshSetup;
  step: SetupStep;
  accountWords: string | undefined;
  onRetry: () => void;
  onBack: () => void;
  onClose: () => void;
}

/** Makes the button that answers the step with `value`. */
type Sends = (label: string, value: string) => StepAction;

interface Asking<Kind extends Prompt["kind"]> {
  prompt: Extract<Prompt, { kind: Kind }>;
  sends: Sends;
}

export function SshPrompt({ setup, step, accountWords, onRetry, onBack, onClose }: SshPromptProps) {
  const { serial, prompt, busy, note } = step;
  const sends: Sends = (label, value) => ({
    label,
    disabled: busy,
    run: () => setup.answer(serial, value),
  });
  switch (prompt.kind) {
    case "progress":
      return <Progress>{prompt.label}</Progress>;
    case "agents":
      return <Agents prompt={prompt} sends={sends} />;
    case "text":
      return <Text prompt={prompt} sends={sends} />;
    case "login":
      return <Login {...{ prompt, sends, setup, note, onBack }} />;
    case "confirm": {
      const [yes, no] = [sends("Yes", "y"), sends("No", "n")];
      return (
        <Step
          title={prompt.label}
          main={prompt.defaultYes ? yes : no}
          others={[prompt.defaultYes ? no : yes]}
        />
      );
    }
    case "join":
      return (
        <TrustStep
          computer={prompt.computer}
          check="The six words from your SSH connection match the computer waiting to join your Pelko account. Approval takes effect immediately."
          busy={busy}
          error={note}
          onApprove={() => setup.answer(serial, "y")}
        />
      );
    case "account":
      if (prompt.fingerprint !== accountWords)
        return <ErrorLine>Account words don’t match. Cancel setup and check Devices.</ErrorLine>;
      return (
        <Step
          title="Confirm your Pelko account"
          note="The computer reports the same six account words as this computer. Confirm to finish joining."
          error={note}
          main={sends("Confirm account", "y")}
        >
          <SixWords words={accountWords} label="Account words" />
          <Hint>If you cancel now, remove this computer from Devices to withdraw approval.</Hint>
        </Step>
      );
    case "failure":
      return (
        <Step
          main={{ label: "Try again", run: onRetry }}
          others={[{ label: "Other ways to connect", run: onBack }]}
        >
          <ErrorLine>{prompt.message}</ErrorLine>
          <Hint>
            The other computer may already have installed some tools. Check Devices for an existing
            approval before trying again.
          </Hint>
        </Step>
      );
    case "complete":
      return (
        <Step title="Setup complete" main={{ label: "Done", run: onClose }}>
          {prompt.phoneTestUnconfirmed && (
            <Banner tone="needs_you">
              <MarkedText text="No phone reply yet. On the other computer, run `pelko --host-cli status` to check or `pelko --host-cli test` to try again." />
            </Banner>
          )}
          <Hint>
            Keep the computer signed in and awake. Its cards will appear in All computers when it
            connects.
          </Hint>
        </Step>
      );
  }
}

function Agents({ prompt: { agents }, sends }: Asking<"agents">) {
  const title = "Choose coding agents";
  const [chosen, setChosen] = useState(() => agents.map((agent) => agent.selected));
  const positions = chosen.flatMap((on, at) => (on ? at + 1 : [])).join(",");
  return (
    <Step
      title={title}
      main={positions ? sends("Continue", positions) : sends("Continue without agents", "none")}
    >
      <ChoiceGroup label={title} multi>
        {agents.map(({ id, name, status }, at) => (
          <ChoiceRow
            key={id}
            multi
            lead={<AgentMark agent={id} />}
            label={name}
            note={status}
            picked={chosen[at]!}
            onClick={() => setChosen(chosen.map((on, other) => (other === at ? !on : on)))}
          />
        ))}
      </ChoiceGroup>
    </Step>
  );
}

function Text({ prompt, sends }: Asking<"text">) {
  const [value, setValue] = useState(prompt.value);
  const problem = replyProblem(prompt, value);
  return (
    <Step error={problem} main={sends("Continue", value)}>
      <Labelled label={prompt.label}>
        <TextField
          autoFocus
          aria-invalid={Boolean(problem)}
          value={value}
          onChange={({ target }) => setValue(target.value)}
        />
      </Labelled>
    </Step>
  );
}

/** A one-time code is nothing for a password manager to keep. */
const unmanaged = { "data-1p-ignore": true, "data-lpignore": true, "data-bwignore": true };

function Login({
  prompt,
  sends,
  setup,
  note,
  onBack,
}: Asking<"login"> & { setup: SshSetup; note?: string; onBack: () => void }) {
  const [typed, setTyped] = useState("");
  const title = `Sign in to ${agentMeta(prompt.agent).name}`;
  const link = <SignInLink url={prompt.url} open={() => setup.openSignIn()} />;
  if (prompt.userCode)
    return (
      <Step title={title} others={[{ label: "Back to setup options", run: onBack }]}>
        {link}
        <p>
          Enter code <code className="select-text">{prompt.userCode}</code> in your browser.
        </p>
        <Progress>Waiting for you to finish signing in…</Progress>
      </Step>
    );

  const code = typed.trim();
  return (
    <Step
      title={title}
      error={note ?? prompt.error}
      main={{ ...sends("Continue", code), ...(!code && { disabled: true }) }}
      others={[sends("Cancel sign-in", "")]}
    >
      {link}
      <Labelled label={prompt.label ?? ""}>
        <TextField
          type={prompt.agent === "claude" ? "password" : "text"}
          value={typed}
          onChange={({ target }) => setTyped(target.value)}
          {...unmanaged}
        />
      </Labelled>
    </Step>
  );
}

/** The link comes from the other computer, so its host is shown for the user to judge. */
function SignInLink({ url, open }: { url: string; open: () => Promise<unknown> }) {
  const [copied, setCopied] = useState<boolean>();
  const opening = useAction();
  return (
    <>
      <Buttons>
        <Button icon={ArrowUpRight} onClick={() => opening.run(open)}>
          Open browser
        </Button>
        <Button icon={Copy} onClick={async () => setCopied(await copyText(url))}>
          Copy link
        </Button>
        <Hint>{hostOf(url)}</Hint>
      </Buttons>
      {copied !== undefined && (
        <Hint role="status">{copied ? "Link copied." : "Could not copy the link."}</Hint>
      )}
      <ErrorLine>{opening.error}</ErrorLine>
    </>
  );
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return "";
  }
}
