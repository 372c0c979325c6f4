/** The screens that have the whole window before and after the set-up cards. */
import { type ReactNode, useEffect, useRef, useState } from "react";
import { bridge } from "../backend/bridge";
import { can } from "../backend/shell";
import type { DetectedAgent, SetupDestination } from "../backend/records";
import { undo } from "../deck/answering";
import { isSetup } from "../deck/cards";
import { AppBar, Column, Screen } from "../frame/AppBar";
import { AppStore, type AppStoreState, useApp } from "../frame/appStore";
import { focusOnArrival } from "../lib/dom";
import { useAction, useLoaded } from "../lib/hooks";
import { navigate } from "../lib/router";
import { useRemoteStatus } from "../remote/useRemoteStatus";
import { AntigravityCliRow, useAntigravityTools } from "../settings/AntigravityCli";
import { Button, Buttons, TextLink } from "../ui/Button";
import { ChoiceRow } from "../ui/fields";
import { AgentMark, StateDot } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import { useScreenEscape } from "../ui/overlays";
import { Panel, PanelRow } from "../ui/Panel";
import {
  beginSetup,
  checkPhoneOnly,
  DestinationChoice,
  destinationQuestion,
  finishPhoneOnly,
  firstDestination,
} from "./destination";
import { AppIcon } from "./illustrations";
import { PhonePairing } from "./PhonePairing";
import styles from "./setup.module.css";
import { Footnote, JoinHint, SetupProgress, StepButtons } from "./SetupCard";
import { pairedPhones } from "./steps";

export type FirstRunStep = "welcome" | "pairing" | "phone only";

/** The first-run screen that stands in for the deck, if any. */
export function firstRunStep({
  app,
  setupSeen,
  phoneOnlySetup,
  phonePairing,
}: AppStoreState): FirstRunStep | undefined {
  if (phonePairing) return "pairing";
  if (!app || app.deck.some(isSetup)) return undefined;
  if (!setupSeen) return app.settings.setupDone ? undefined : "welcome";
  return phoneOnlySetup && app.settings.remoteEnabled ? "phone only" : undefined;
}

export function FirstRun({ step }: { step: FirstRunStep }) {
  const [choosing, setChoosing] = useState(false);
  // Read while the welcome shows, so that the choice of where cards appear opens as it stays.
  const remote = useRemoteStatus();
  const welcome = choosing ? (
    <Destination remote={remote} onBack={() => setChoosing(false)} />
  ) : (
    <Welcome onStart={() => setChoosing(true)} />
  );
  return (
    <Screen bar={<AppBar bare>{step === "pairing" && <SetupProgress />}</AppBar>}>
      <Column centred>
        {step === "welcome" ? welcome : step === "pairing" ? <PhonePairing /> : <PhoneOnlyFinish />}
      </Column>
    </Screen>
  );
}

function Intro({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <header className={styles.intro}>
      <AppIcon size={64} />
      <h1>{title}</h1>
      {children && <p>{children}</p>}
    </header>
  );
}

function FoundAgent({
  agent: { agent, name, hint, canConnect, connected },
}: {
  agent: DetectedAgent;
}) {
  return (
    <PanelRow
      className={styles.found}
      lead={<AgentMark agent={agent} size={32} />}
      title={<span className={canConnect || connected ? undefined : "muted"}>{name}</span>}
      note={hint}
      controls={/(running|working) now/.test(hint) && <StateDot state="working" />}
    />
  );
}

function Welcome({ onStart }: { onStart: () => void }) {
  const { data, error, loading, reload } = useLoaded(bridge.detectAgents);
  const tools = useAntigravityTools(() => void reload());
  const found = data?.filter((agent) => agent.found);
  return (
    <>
      <Intro title="Every agent. One deck.">
        When Claude Code, Codex or Antigravity needs you, Pelko turns it into a card. Answer it and
        the agent carries on.
      </Intro>
      <Panel>
        <h2 className={styles.foundHeading}>
          Found on this computer{loading && <StateDot state="working" />}
        </h2>
        {found?.map((agent) => (
          <FoundAgent key={agent.agent} agent={agent} />
        ))}
        {found?.length === 0 && (
          <Hint className={styles.found}>
            No Claude Code, Codex or Antigravity yet. Install one, and Pelko finds it.
          </Hint>
        )}
        {tools.cli !== "ready" && (tools.cli || tools.notice) && (
          <AntigravityCliRow tools={tools} />
        )}
      </Panel>
      <ErrorLine>{error}</ErrorLine>
      <StepButtons>
        <Button variant="primary" size="large" ref={focusOnArrival} onClick={onStart}>
          Set up Pelko
        </Button>
      </StepButtons>
      <div>
        <Footnote>Free on this computer. No sign-up and no API key. Takes about a minute.</Footnote>
        <JoinHint />
      </div>
    </>
  );
}

function Destination({
  remote,
  onBack,
}: {
  remote: ReturnType<typeof useRemoteStatus>;
  onBack: () => void;
}) {
  const [chosen, setChosen] = useState<SetupDestination>();
  const { busy, error, run } = useAction();
  const hasPhone = remote.data !== undefined && pairedPhones(remote.data).length > 0;
  const hasNoRelay = remote.data !== undefined && !remote.data.relay;
  const picked = chosen ?? firstDestination(remote.data);
  const destination = hasPhone && picked === "mac" ? "both" : picked;
  useScreenEscape(onBack);
  return (
    <>
      <Intro title={destinationQuestion}>
        Your agents run on this computer. Choose where you want to see their questions and replies.
      </Intro>
      <DestinationChoice
        value={destination}
        hasPhone={hasPhone}
        hasNoRelay={hasNoRelay}
        disabled={busy}
        onChange={setChosen}
      />
      <ErrorLine>{error || remote.error}</ErrorLine>
      <StepButtons>
        <Button size="large" disabled={busy} onClick={onBack}>
          Back
        </Button>
        <Button
          size="large"
          variant="primary"
          ref={focusOnArrival}
          disabled={busy}
          onClick={() => run(() => beginSetup(destination))}
        >
          {destination === "mac" || hasPhone ? "Connect agents" : "Connect agents and pair phone"}
        </Button>
      </StepButtons>
      <Footnote>
        {destination === "mac"
          ? "Free on your computer. No phone or subscription required."
          : "Pelko is free. The phone app is a subscription."}
      </Footnote>
    </>
  );
}

function PhoneOnlyFinish() {
  const done = useApp(({ app }) => app?.settings.setupDone);
  const canUndo = useApp(({ app }) => app?.canUndo);
  const check = useLoaded(done ? checkPhoneOnly : null);
  if (check.error) {
    return (
      <>
        <Intro title="Setup needs attention">{check.error}</Intro>
        <Buttons align="center">
          <Button variant="primary" disabled={check.loading} onClick={() => check.reload()}>
            Try again
          </Button>
          <Button onClick={() => navigate("/settings")}>Open Settings</Button>
          <Button onClick={() => AppStore.setState({ phoneOnlySetup: false })}>Open my deck</Button>
        </Buttons>
      </>
    );
  }
  if (check.data) return <LeaveToPhone />;
  return (
    <>
      <Intro title="Finishing setup…" />
      {!done && canUndo && (
        <Buttons align="center">
          <Button onClick={undo}>Undo</Button>
        </Buttons>
      )}
    </>
  );
}

function LeaveToPhone() {
  // Without a tray the window is the only way back to Pelko, so it stays open.
  const inTray = can("tray");
  const [launchAtLogin, setLaunchAtLogin] = useState(true);
  const { busy, error, run } = useAction();
  const saving = useRef<AbortController>(undefined);
  useEffect(() => () => saving.current?.abort(), []);
  const save = () =>
    run(() => finishPhoneOnly(launchAtLogin, (saving.current = new AbortController()).signal));
  return (
    <>
      <Intro title="Your phone is paired.">
        You’ll see cards on your phone.{" "}
        {inTray
          ? "Pelko will close this window and stay in the tray."
          : "Pelko will keep this window open. Closing it quits Pelko."}
      </Intro>
      <ChoiceRow
        multi
        label="Start Pelko when I log in"
        note={inTray ? "Start quietly in the tray." : "Start with its window open."}
        picked={launchAtLogin}
        onClick={() => setLaunchAtLogin(!launchAtLogin)}
      />
      <Footnote>
        Keep this computer awake and online. Quitting Pelko stops phone access to this computer.
      </Footnote>
      <ErrorLine>{error}</ErrorLine>
      <StepButtons>
        <Button variant="primary" size="large" autoFocus disabled={busy} onClick={save}>
          {busy ? "Saving…" : inTray ? "Continue in the tray" : "Continue in this window"}
        </Button>
      </StepButtons>
      <Footnote>
        <TextLink to="/settings?cards">Change where cards appear</TextLink>
      </Footnote>
    </>
  );
}
