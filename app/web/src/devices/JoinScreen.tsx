/** Adds this computer to an account that exists already. */
import { Monitor, Smartphone } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { bridge } from "../backend/bridge";
import { friendlyError, ignore } from "../backend/errors";
import type { JoinStart } from "../backend/records";
import { finishPhoneStep } from "../deck/answering";
import { CardHead, Prose, StillCard } from "../deck/card/pieces";
import { AppBar, Column, Screen } from "../frame/AppBar";
import { AppStore, useApp } from "../frame/appStore";
import { useAction } from "../lib/hooks";
import { navigate } from "../lib/router";
import { membersOf } from "../lib/storage";
import { defaultLocalName } from "../peers/peerDecks";
import { useCodeWait } from "../remote/codeWait";
import { CodeLife, JoinCode, QrCode, Scannable, SixWords } from "../remote/pieces";
import { beginSetup } from "../setup/destination";
import { writeRemoteEnabled } from "../setup/pairing";
import { Footnote, StepButtons, StepWaiting } from "../setup/SetupCard";
import { setupCardIds } from "../setup/steps";
import { Button } from "../ui/Button";
import { IconMark } from "../ui/marks";
import { Banner, ErrorLine, Hint } from "../ui/notes";
import { useScreenEscape } from "../ui/overlays";
import styles from "./devices.module.css";
import type { StepAction } from "./Step";

const qrSize = 124;
const joinTitle = "Add this computer to your account";
const joinCodes = { start: () => bridge.remoteJoinStart(), poll: bridge.remoteJoinPoll };

const leaveScreen = () => navigate(AppStore.getState().app?.settings.setupDone ? "/settings" : "/");
const dropCode = () => bridge.remoteJoinCancel().catch(ignore);

function cancelJoin(): void {
  void dropCode();
  leaveScreen();
}

const cancel: StepAction = { label: "Cancel", run: cancelJoin };

export function JoinScreen() {
  const ready = useApp(({ app }) => app !== null);
  const [joined, setJoined] = useState(false);
  return (
    <Screen bar={<AppBar bare />}>
      <Column centred>
        {ready && (joined ? <Enabling /> : <Joining onJoined={() => setJoined(true)} />)}
      </Column>
    </Screen>
  );
}

interface JoinCardProps {
  title: string;
  note?: ReactNode;
  children: ReactNode;
  /** Stands between the card and its buttons. */
  aside?: ReactNode;
  /** Also what Escape does. */
  back: StepAction;
  /** A text says what is being waited for. */
  main: StepAction | string;
  footnote?: string;
}

function JoinCard({ title, note, children, aside, back, main, footnote }: JoinCardProps) {
  useScreenEscape(() => back.disabled || back.run());
  return (
    <>
      <StillCard
        title={title}
        head={<CardHead mark={<IconMark icon={Monitor} />} name={defaultLocalName} note={note} />}
      >
        {children}
      </StillCard>
      {aside}
      <StepButtons>
        <Button size="large" disabled={back.disabled} onClick={() => back.run()}>
          {back.label}
        </Button>
        {typeof main === "string" ? (
          <StepWaiting>{main}</StepWaiting>
        ) : (
          // The next step's button takes this one's place, and must not get a second press or click.
          <Button
            key={title}
            size="large"
            variant={main.danger ? "danger" : "primary"}
            disabled={main.disabled}
            onClick={({ detail }) => (main.danger && detail > 1) || main.run()}
          >
            {main.label}
          </Button>
        )}
      </StepButtons>
      {footnote && <Footnote>{footnote}</Footnote>}
    </>
  );
}

/** Where to look on the devices that are on the account already. */
function Directions({
  heading,
  phone,
  computer,
}: {
  heading: string;
  phone: string;
  computer: string;
}) {
  return (
    <section className={styles.directions}>
      <h2>{heading}</h2>
      <p>
        <Smartphone />
        <span>
          <b>Your phone:</b> Settings › {phone}
        </span>
      </p>
      <p>
        <Monitor />
        <span>
          <b>Another computer:</b> Settings › Phones and computers › Devices › {computer}
        </span>
      </p>
    </section>
  );
}

function Joining({ onJoined }: { onJoined: () => void }) {
  const [wait, restart] = useCodeWait(joinCodes);
  const [warning, setWarning] = useState<string>();
  const leftWith = warning && <Banner tone="needs_you">{warning}</Banner>;

  if (wait.step === "check")
    return (
      <CheckAccount {...wait} onJoined={onJoined} onMismatch={() => dropCode().then(restart)} />
    );
  if (wait.step === "failed" && membersOf(wait.error).code === "already_on_account")
    return (
      <OnAccount
        onLeft={(text) => {
          setWarning(text);
          restart();
        }}
      />
    );
  if (wait.step === "failed" || wait.step === "expired")
    return (
      <JoinCard
        title={joinTitle}
        aside={leftWith}
        back={cancel}
        main={{ label: wait.step === "failed" ? "Try again" : "New code", run: restart }}
      >
        <ErrorLine>
          {wait.step === "failed" ? friendlyError(wait.error) : "That code expired."}
        </ErrorLine>
      </JoinCard>
    );

  const code = wait.step === "waiting" ? wait.code : undefined;
  return (
    <JoinCard
      title={joinTitle}
      note={code && <CodeLife expiresAt={code.expiresAt} />}
      aside={
        <>
          <Directions
            heading="Approve it on"
            phone="Computers › Add a computer"
            computer="Add a computer › Enter code"
          />
          {leftWith}
        </>
      }
      back={cancel}
      main="Waiting for approval…"
      footnote="Both screens show the same six words. Approve only if they match."
    >
      <Scannable
        qr={
          <QrCode
            text={code && `pelko://computer?c=${code.rawCode}`}
            size={qrSize}
            label="Add this computer"
          />
        }
      >
        <Prose>
          Scan the QR code on your paired phone, or enter the code on another computer. Follow the
          steps below.
        </Prose>
        {code ? <JoinCode>{code.code}</JoinCode> : <Hint role="status">Getting a code…</Hint>}
      </Scannable>
      {code && <SixWords words={code.fingerprint} />}
    </JoinCard>
  );
}

interface CheckProps {
  code: JoinStart;
  words: string;
  onJoined: () => void;
  onMismatch: () => void;
}

function CheckAccount({ code, words, onJoined, onMismatch }: CheckProps) {
  const { busy, error, run } = useAction(friendlyError);
  const confirm = () => run(() => bridge.remoteJoinConfirm(code.rawCode).then(onJoined));
  return (
    <JoinCard
      title="Check the account’s words"
      aside={
        <Directions
          heading="Find the account’s words on"
          phone="This phone › Account words"
          computer="Account words"
        />
      }
      back={{ label: "They don’t match", disabled: busy, run: onMismatch }}
      main={{ label: busy ? "Joining…" : "They match", disabled: busy, run: confirm }}
      footnote="If they don’t match, someone else’s account approved this code. Nothing was stored."
    >
      <Prose>
        A device approved this computer. Before it joins, check these six words match the account’s
        words on a device already on it.
      </Prose>
      <div className={styles.lead}>
        <Hint aria-hidden>The account’s words</Hint>
        <SixWords words={words} label="The account’s words" />
      </div>
      <ErrorLine>{error}</ErrorLine>
    </JoinCard>
  );
}

function OnAccount({ onLeft }: { onLeft: (warning: string | undefined) => void }) {
  const [asking, setAsking] = useState(false);
  const { busy, error, run } = useAction(friendlyError);
  const leave = () => run(async () => onLeft((await bridge.remoteLeaveAccount()).warning));
  return asking ? (
    <JoinCard
      title="Leave the account this computer is on?"
      back={{ label: "Keep it", disabled: busy, run: () => setAsking(false) }}
      main={{ label: busy ? "Leaving…" : "Leave", danger: true, disabled: busy, run: leave }}
    >
      <Prose>Phones and computers on it stop seeing this computer. You can't undo this.</Prose>
      <ErrorLine>{error}</ErrorLine>
    </JoinCard>
  ) : (
    <JoinCard
      title="This computer is already on an account."
      back={cancel}
      main={{ label: "Leave this account", run: () => setAsking(true) }}
    >
      <Prose>Leave that account first to add this computer to another.</Prose>
    </JoinCard>
  );
}

/** Turns remote access on, and takes set-up on from wherever joining interrupted it. */
async function enableRemoteAccess(): Promise<void> {
  await writeRemoteEnabled(true);
  const { app } = AppStore.getState();
  if (app?.deck.some(({ id }) => id === setupCardIds.phone)) await finishPhoneStep();
  else if (!app?.settings.setupDone) await beginSetup();
  leaveScreen();
}

function Enabling() {
  const { error, run } = useAction(friendlyError);
  const enable = () => void run(enableRemoteAccess);
  useEffect(enable, []);
  return error ? (
    <JoinCard
      title={joinTitle}
      back={{ label: "Later", run: leaveScreen }}
      main={{ label: "Try again", run: enable }}
    >
      <ErrorLine>
        This computer joined the account. Couldn’t enable remote access. {error}
      </ErrorLine>
    </JoinCard>
  ) : (
    <JoinCard title={joinTitle} back={{ ...cancel, disabled: true }} main="Enabling remote access…">
      <Prose>Joined. Enabling remote access…</Prose>
    </JoinCard>
  );
}
