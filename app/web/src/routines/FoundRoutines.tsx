/** The scheduled work that an agent's own application keeps. */
import { ArrowUpRight } from "lucide-react";
import { useState } from "react";
import { bridge } from "../backend/bridge";
import type { CardLevel, FoundGroup, FoundRoutine, RunLine } from "../backend/records";
import { useAction } from "../lib/hooks";
import { Button, TextButton } from "../ui/Button";
import { Segmented } from "../ui/fields";
import { AgentMark, StateDot, Tag, type Tone } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import { Panel, PanelRow } from "../ui/Panel";
import styles from "./routines.module.css";
import { runTimeText } from "./schedule";

const foldedRuns = 3;

const cardChoices = [
  {
    value: "auto",
    label: "Auto",
    title:
      "A card when a run needs you or is worth reading; frequent runs that say nothing new stay quiet.",
  },
  { value: "always", label: "Always", title: "A card for every run." },
  { value: "never", label: "Never", title: "No card; runs are still listed here." },
] as const;

const levels: Record<CardLevel, { title: string; tone: Tone }> = {
  needs_you: { title: "Needs you", tone: "needs_you" },
  worth_reading: { title: "Worth reading", tone: "finished" },
  nothing: { title: "Nothing new", tone: "idle" },
};

interface Shared {
  now: number;
  onChanged: () => void;
}

export function FoundRoutines({
  group: { agent, app, routines },
  ...shared
}: Shared & { group: FoundGroup }) {
  const { error, run } = useAction();
  const caveat =
    agent === "antigravity"
      ? "Antigravity has no links to a routine: this brings it to the front."
      : undefined;
  return (
    <Panel>
      <PanelRow
        lead={<AgentMark agent={agent} size={24} />}
        title={
          <>
            {app}
            <Tag>{routines.length}</Tag>
          </>
        }
        controls={
          <Button
            size="small"
            variant="quiet"
            title={caveat}
            onClick={() => run(() => bridge.openAgentApp(agent))}
          >
            Open {app}
            <ArrowUpRight />
          </Button>
        }
      >
        <ErrorLine>{error}</ErrorLine>
      </PanelRow>
      {routines.map((routine, at) => (
        <Found key={routine.key || at} routine={routine} {...shared} />
      ))}
    </Panel>
  );
}

function Found({
  routine: { key, name, description, schedule, card, runs },
  now,
  onChanged,
}: Shared & { routine: FoundRoutine }) {
  const [unfolded, setUnfolded] = useState(false);
  const { error, run } = useAction();
  return (
    <PanelRow
      title={<code>{name}</code>}
      note={schedule}
      controls={
        key.startsWith("codex:") && (
          <Button size="small" variant="quiet" onClick={() => run(() => bridge.openRoutine(key))}>
            Open in Codex
            <ArrowUpRight />
          </Button>
        )
      }
    >
      {description && <p className={styles.description}>{description}</p>}
      {key && (
        <div className={styles.cardChoice}>
          <Hint aria-hidden>Card when it finishes</Hint>
          <Segmented
            label="Card when it finishes"
            value={card}
            choices={cardChoices}
            onChange={(choice) => run(() => bridge.setRoutineCard(key, choice).then(onChanged))}
          />
        </div>
      )}
      {runs.length > 0 && (
        <ul className={styles.runs}>
          {(unfolded ? runs : runs.slice(0, foldedRuns)).map((line, at) => (
            <Run key={at} line={line} now={now} />
          ))}
        </ul>
      )}
      {runs.length > foldedRuns && (
        <Hint>
          <TextButton aria-expanded={unfolded} onClick={() => setUnfolded(!unfolded)}>
            {unfolded ? "Show fewer" : `Show all ${runs.length} runs`}
          </TextButton>
        </Hint>
      )}
      <ErrorLine>{error}</ErrorLine>
    </PanelRow>
  );
}

function Run({ line: { at, level, headline, card }, now }: { line: RunLine; now: number }) {
  const title = level ? levels[level].title : "Not read by a helper";
  return (
    <li>
      <time dateTime={at}>{runTimeText(at, now)}</time>
      <span
        className={level ? styles.level : styles.unread}
        role="img"
        aria-label={title}
        title={title}
      >
        {level && <StateDot state={levels[level].tone} />}
      </span>
      <span className="truncate" title={headline}>
        {headline}
      </span>
      <small>{!card && "no card"}</small>
    </li>
  );
}
