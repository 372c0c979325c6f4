/** What the deck shows on and around a set-up card. */
import { Bell, Plug, Smartphone } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { bridge } from "../backend/bridge";
import { ignore } from "../backend/errors";
import { can } from "../backend/shell";
import type { Card } from "../backend/records";
import { ClaudeSignInPanel, skippedSummariesText } from "../claude/ClaudeSignIn";
import { CardHead, Points } from "../deck/card/pieces";
import { isSetup } from "../deck/cards";
import { AppStore, useApp } from "../frame/appStore";
import { counted } from "../lib/words";
import { useRemoteStatus } from "../remote/useRemoteStatus";
import { TextLink } from "../ui/Button";
import { AgentMark, agentMeta, IconMark, StateDot, Tag } from "../ui/marks";
import { Banner, Hint } from "../ui/notes";
import { DesktopSketch, NotificationSketch, PhoneSketch } from "./illustrations";
import styles from "./setup.module.css";
import { agentSetupPrefix, pairedPhones, setupCardIds } from "./steps";

const maxPips = 12;
const bannerLifeMs = 6000;

export function SetupProgress() {
  const left = useApp(({ app }) => app?.deck.filter(isSetup).length ?? 0);
  const total = Math.max(
    useApp((state) => state.setupTotal),
    left,
  );
  const current = total - left;
  return (
    <div className={styles.progress}>
      <span className="muted">
        Setup, {current + 1} of {total}
      </span>
      {Array.from({ length: Math.min(total, maxPips) }, (_, at) => (
        <i key={at} data-step={at === current ? "current" : at < current ? "done" : "later"} />
      ))}
    </div>
  );
}

export function PhoneHead({ tag }: { tag?: ReactNode }) {
  return (
    <CardHead mark={<IconMark icon={Smartphone} />} name="Your phone">
      {tag && <Tag>{tag}</Tag>}
    </CardHead>
  );
}

export function SummariesHead() {
  return (
    <CardHead mark={<AgentMark agent="claude" size={32} />} name="Claude Code">
      <Tag>Optional</Tag>
    </CardHead>
  );
}

export function SetupCardHeader({ card }: { card: Card }) {
  switch (card.id) {
    case setupCardIds.connect:
      return (
        <CardHead mark={<IconMark icon={Plug} />} name="Setup">
          <Tag>{card.options?.filter((option) => !option.disabled).length ?? 0} can connect</Tag>
        </CardHead>
      );
    case setupCardIds.notify:
      return (
        <CardHead mark={<IconMark icon={Bell} />} name="Notifications">
          <Tag>Linux</Tag>
        </CardHead>
      );
    case setupCardIds.phone:
      return <PhoneHead tag="Optional" />;
    case setupCardIds.summaries:
      return <SummariesHead />;
  }
  if (!card.id.startsWith(agentSetupPrefix)) return null;
  const agent = card.id.slice(agentSetupPrefix.length);
  return (
    <CardHead
      mark={<AgentMark agent={agent} size={32} />}
      name={agentMeta(agent).name}
      note={card.detail?.text}
    />
  );
}

export function SetupCardParts({ card }: { card: Card }) {
  if (card.id === setupCardIds.summaries) return <ClaudeSignInPanel />;
  return (
    card.id === setupCardIds.phone && (
      <Points
        points={[
          "Nothing leaves this computer until you pair a phone.",
          "The phone app is a subscription. Pelko on your computers stays free.",
        ]}
      />
    )
  );
}

export function SetupIllustration({ card }: { card: Card }) {
  const withEdgeTab = useApp(({ ui }) => ui.picked.includes("edgeTab"));
  const sketches: Record<string, ReactNode> = {
    [setupCardIds.notify]: <NotificationSketch />,
    [setupCardIds.close]: <DesktopSketch withTray={can("tray")} withEdgeTab={withEdgeTab} />,
    [setupCardIds.phone]: <PhoneSketch />,
  };
  return (
    sketches[card.id] && (
      <div key={card.id} className={styles.illustration} aria-hidden>
        {sketches[card.id]}
      </div>
    )
  );
}

/** Computers reach each other's account only through a relay, as phones do. */
export const joinWithoutRelay =
  "Already use Pelko on another computer? To add this one to your account, set PELKO_RELAY_URL to a relay's address first.";

export function JoinHint() {
  const onAccount = useApp(({ app }) => app?.settings.remoteEnabled);
  const remote = useRemoteStatus();
  // Until the status tells whether a relay is set, joining is neither offered nor refused.
  if (onAccount || !remote.data) return null;
  if (!remote.data.relay) return <Hint className={styles.hint}>{joinWithoutRelay}</Hint>;
  return (
    <Hint className={styles.hint}>
      Already use Pelko on another computer?{" "}
      <TextLink to="/join">Add this computer to your account</TextLink>
    </Hint>
  );
}

function hintFor(cardId: string, signIn: string | undefined): string {
  if (cardId === setupCardIds.connect)
    return "Disconnect any of them in Settings, and its files go back the way they were.";
  // The set-up offers notifications only where the desktop runs a notification service.
  if (cardId === setupCardIds.notify)
    return "A first one comes now. Change it anytime in your desktop’s notification settings.";
  if (cardId.startsWith(agentSetupPrefix))
    return "Right connects it, left leaves it alone. You can change it later in Settings.";
  if (cardId !== setupCardIds.summaries)
    return "Enter or a drag to the right does the main button. A drag to the left skips. Z undoes.";
  if (signIn === "signedIn") return "Summaries are ready. Right continues.";
  return `Right opens ${signIn === "missing" ? "Claude's install page" : "the sign-in"}, left skips it. ${skippedSummariesText}`;
}

export function SetupHint({ card }: { card: Card }) {
  const signIn = useApp(({ claudeAuth }) => claudeAuth?.status);
  return card.id === setupCardIds.phone ? (
    <JoinHint />
  ) : (
    <Hint className={styles.hint}>{hintFor(card.id, signIn)}</Hint>
  );
}

async function setupDoneText(): Promise<string | undefined> {
  const [agents, remote] = await Promise.all([
    bridge.detectAgents(),
    bridge.remoteStatus().catch(ignore),
  ]);
  const connected = agents.filter((agent) => agent.connected).length;
  const paired = remote !== undefined && pairedPhones(remote).length > 0;
  if (connected === 0)
    return paired ? "Your phone is paired. Connect an agent in Settings." : undefined;
  return `You're set. ${counted(connected, "agent")} connected${paired ? ", and your phone is paired" : ""}.`;
}

export function SetupDoneBanner() {
  const justDone = useApp((state) => state.setupJustDone);
  const [text, setText] = useState<string>();
  useEffect(() => {
    if (!justDone) return;
    AppStore.setState({ setupJustDone: false });
    setupDoneText().then(setText, ignore);
  }, [justDone]);
  useEffect(() => {
    const timer = setTimeout(() => setText(undefined), bannerLifeMs);
    return () => clearTimeout(timer);
  }, [text]);
  return text && <Banner tone="finished">{text}</Banner>;
}

/** The buttons of a step outside the deck; the last one, which goes on, takes the room. */
export function StepButtons({ children }: { children: ReactNode }) {
  return <div className={styles.buttons}>{children}</div>;
}

/** Stands in the main button's place while there is nothing to press. */
export function StepWaiting({ children }: { children: ReactNode }) {
  return (
    <p className={styles.waiting} role="status">
      <StateDot state="working" />
      {children}
    </p>
  );
}

export function Footnote({ children }: { children: ReactNode }) {
  return <Hint className={styles.hint}>{children}</Hint>;
}
