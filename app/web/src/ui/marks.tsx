/** The small signs that say which agent something belongs to and what state it is in. */
import type { LucideIcon } from "lucide-react";
import type { CSSProperties, ReactNode } from "react";
import type { SessionState } from "../backend/records";
import { hashOf } from "../lib/data";
import { cx } from "../lib/dom";
import styles from "./marks.module.css";

const agents: Record<string, { name: string; tag: string }> = {
  claude: { name: "Claude Code", tag: "CC" },
  codex: { name: "Codex", tag: "CX" },
  antigravity: { name: "Antigravity", tag: "AG" },
  grok: { name: "Grok Bot", tag: "GB" },
};

export function isAgentId(id: string | undefined): id is string {
  return id !== undefined && Object.hasOwn(agents, id);
}

export function agentMeta(agent: string | undefined) {
  return isAgentId(agent) ? agents[agent]! : { name: "Agent", tag: "•" };
}

export const stateMeta: Record<SessionState, { label: string }> = {
  needs_you: { label: "needs you" },
  working: { label: "working" },
  finished: { label: "finished" },
  idle: { label: "idle" },
};

export type Tone = SessionState | "danger";

const sized = (size: number) => ({ "--size": `${size}px` }) as CSSProperties;

export function AgentMark({
  agent,
  size = 24,
  working,
}: {
  agent: string | undefined;
  size?: 16 | 20 | 24 | 28 | 32 | 40;
  working?: boolean;
}) {
  return (
    <span
      className={cx(styles.agent, working && styles.ringed)}
      data-tone={isAgentId(agent) ? agent : "idle"}
      style={sized(size)}
      aria-hidden
    >
      {agentMeta(agent).tag}
    </span>
  );
}

const spinnerTurnMs = 900;

/** A stable fraction of a turn for each chat, so that spinners do not turn in step. */
const spinnerPhase = (id: string) => (hashOf(id) % 1000) / 1000;

/** A dot in the state's colour, or a spinner for work under way. */
export function StateDot({
  state,
  id = "",
  size = state === "working" ? 12 : 8,
}: {
  state: Tone;
  id?: string;
  size?: number;
}) {
  if (state !== "working")
    return <span className={styles.dot} data-tone={state} style={sized(size)} aria-hidden />;
  const style = {
    ...sized(size),
    borderWidth: size >= 13 ? 2.5 : size >= 11 ? 2 : 1.5,
    animationDuration: `${spinnerTurnMs}ms`,
    animationDelay: `${-spinnerPhase(id) * spinnerTurnMs}ms`,
  };
  return <span className={styles.spinner} style={style} aria-hidden />;
}

export function Tag({
  tone = "idle",
  dot,
  children,
}: {
  tone?: Tone;
  dot?: boolean;
  children: ReactNode;
}) {
  return (
    <span className={styles.tag} data-tone={tone}>
      {dot && <span className={styles.dot} style={sized(6)} />}
      <span className="truncate">{children}</span>
    </span>
  );
}

export function WordMark() {
  return <span className={styles.wordMark}>Pelko</span>;
}

/** Stands where an agent's mark would, for something that belongs to no agent. */
export function IconMark({ icon: Icon, size = 32 }: { icon: LucideIcon; size?: number }) {
  return (
    <span className={styles.agent} data-tone="idle" style={sized(size)}>
      <Icon />
    </span>
  );
}

/** A bar filled to `percent`, in a state's or an agent's colour. Its figure is given in words. */
export function Meter({ percent, tone }: { percent: number; tone: string }) {
  return (
    <span className={styles.meter} data-tone={tone} aria-hidden>
      <span style={{ width: `${Math.min(percent, 100)}%` }} />
    </span>
  );
}
