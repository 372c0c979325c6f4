import { Plus } from "lucide-react";
import { useState } from "react";
import { bridge } from "../backend/bridge";
import type { LastRun, Routine, RoutineInput } from "../backend/records";
import { Page } from "../frame/AppBar";
import { useSnapshotCue } from "../frame/appStore";
import { threadRoute } from "../frame/routes";
import { cx } from "../lib/dom";
import { useAction, useClockNow, useLoaded } from "../lib/hooks";
import { lastName } from "../lib/paths";
import { navigate, routeQuery, useRoute, withQuery } from "../lib/router";
import { dotted } from "../lib/words";
import { Button, Buttons } from "../ui/Button";
import { Switch } from "../ui/fields";
import { AgentMark, agentMeta, StateDot, Tag, type Tone } from "../ui/marks";
import { Banner, ErrorLine, Hint, Placeholder } from "../ui/notes";
import { PageTitle, Panel, PanelRow, Section } from "../ui/Panel";
import { FoundRoutines } from "./FoundRoutines";
import styles from "./routines.module.css";
import { lastRunText, nextRunText, scheduleText } from "./schedule";

const starter: RoutineInput = {
  name: "Morning brief",
  prompt:
    "Look at PostHog and the app stats for my projects since yesterday and tell me what changed and what needs me.",
  agent: "claude",
  effort: "medium",
  folder: "",
  schedule: { kind: "daily", at: "08:30" },
  enabled: true,
  brief: true,
  recap: true,
};

const outcomeTones: Record<LastRun["outcome"], Tone> = {
  running: "working",
  done: "finished",
  failed: "needs_you",
  skipped: "idle",
};

export function RoutinesScreen() {
  const savedId = routeQuery(useRoute()).get("saved");
  const now = useClockNow();
  const cue = useSnapshotCue();
  const own = useLoaded(bridge.listRoutines, [cue]);
  const found = useLoaded(bridge.foundRoutines, [cue]);
  const saved = own.data?.find(({ id }) => id === savedId);
  return (
    <Page>
      <PageTitle
        title="Routines"
        note="A prompt that runs on a schedule. Its result comes to the deck as a card."
        controls={
          <Button variant="primary" icon={Plus} onClick={() => navigate("/new?when=daily")}>
            New routine
          </Button>
        }
      />
      {saved && (
        <Banner tone="finished">
          {saved.name} is saved.{" "}
          {saved.nextRun
            ? `It first runs ${nextRunText(saved.nextRun, now)}.`
            : "It is off until you switch it on."}
        </Banner>
      )}
      <Section title="In Pelko">
        <ErrorLine>{own.error}</ErrorLine>
        {own.data?.length === 0 && <Starter onAdded={() => own.reload()} />}
        {own.data && own.data.length > 0 && (
          <Panel>
            {own.data.map((routine) => (
              <RoutineRow
                key={routine.id}
                routine={routine}
                now={now}
                onList={own.set}
                onRun={() => own.reload()}
              />
            ))}
          </Panel>
        )}
      </Section>
      <Section
        title="Found on this computer"
        note="Kept by the agents' own apps. Pelko shows them; they run there."
      >
        <ErrorLine>{found.error}</ErrorLine>
        {found.data?.length === 0 && (
          <Placeholder>No routines found in Claude, Codex or Antigravity.</Placeholder>
        )}
        {found.data?.map((group) => (
          <FoundRoutines key={group.app} group={group} now={now} onChanged={() => found.reload()} />
        ))}
      </Section>
    </Page>
  );
}

function stateText(
  { enabled, nextRun, schedule, lastRun }: Routine,
  now: number,
): string | undefined {
  if (enabled) return nextRun && `Next ${nextRunText(nextRun, now)}`;
  return schedule.kind === "once" && lastRun?.outcome === "done" ? "Ran once" : "Off";
}

function LastRunLine({ run, now }: { run: LastRun; now: number }) {
  const { sessionId } = run;
  const line = (
    <>
      <StateDot state={outcomeTones[run.outcome]} />
      <span className="truncate">{lastRunText(run, now)}</span>
    </>
  );
  return sessionId ? (
    <button
      type="button"
      className={styles.lastRun}
      title="Open its thread"
      onClick={() => navigate(threadRoute(sessionId))}
    >
      {line}
    </button>
  ) : (
    <p className={styles.lastRun}>{line}</p>
  );
}

function RoutineRow({
  routine,
  now,
  onList,
  onRun,
}: {
  routine: Routine;
  now: number;
  onList: (routines: Routine[]) => void;
  onRun: () => void;
}) {
  const { id, name, folder, enabled, lastRun } = routine;
  const [deleting, setDeleting] = useState(false);
  const { error, run } = useAction();
  const running = lastRun?.outcome === "running";
  return (
    <PanelRow
      className={cx(!enabled && styles.off)}
      lead={<AgentMark agent={routine.agent} size={32} />}
      title={
        <>
          {name}
          {routine.brief && <Tag>brief</Tag>}
        </>
      }
      note={
        <span title={folder || undefined}>
          {dotted(scheduleText(routine.schedule), lastName(folder), stateText(routine, now))}
        </span>
      }
      controls={
        <Switch
          label={`${name} runs on its schedule`}
          on={enabled}
          onChange={(on) => run(() => bridge.setRoutineEnabled(id, on).then(onList))}
        />
      }
    >
      <div className={styles.foot}>
        {lastRun && <LastRunLine run={lastRun} now={now} />}
        {deleting ? (
          <Buttons key="asking" align="end">
            Delete {name}?
            <Button
              size="small"
              variant="danger"
              onClick={() => run(() => bridge.deleteRoutine(id).then(onList))}
            >
              Delete
            </Button>
            <Button size="small" autoFocus onClick={() => setDeleting(false)}>
              Keep it
            </Button>
          </Buttons>
        ) : (
          <Buttons align="end">
            <Button
              size="small"
              disabled={running}
              onClick={() => run(() => bridge.runRoutine(id).finally(onRun))}
            >
              {running ? "Running" : lastRun?.outcome === "failed" ? "Try again" : "Run now"}
            </Button>
            <Button
              size="small"
              variant="quiet"
              onClick={() => navigate(withQuery("/new", { edit: id }))}
            >
              Edit
            </Button>
            <Button size="small" variant="quiet" onClick={() => setDeleting(true)}>
              Delete
            </Button>
          </Buttons>
        )}
      </div>
      <ErrorLine>{error}</ErrorLine>
    </PanelRow>
  );
}

function Starter({ onAdded }: { onAdded: () => Promise<void> }) {
  const { busy, error, run } = useAction();
  return (
    <>
      <Hint>No routines yet. Start with this one, or write your own.</Hint>
      <Panel>
        <PanelRow
          lead={<AgentMark agent={starter.agent} size={32} />}
          title={starter.name}
          note={dotted(
            scheduleText(starter.schedule),
            agentMeta(starter.agent).name,
            "a brief card",
          )}
        >
          <p className={styles.prompt}>“{starter.prompt}”</p>
          <Hint>
            It uses whatever the agent can already reach (its connectors and tools). The card opens
            with what Pelko saw since yesterday.
          </Hint>
          <Buttons>
            <Button
              disabled={busy}
              onClick={() => run(() => bridge.createRoutine(starter).then(onAdded))}
            >
              Add the morning brief
            </Button>
            <Button
              variant="quiet"
              onClick={() => navigate(withQuery("/new", { when: "daily", prompt: starter.prompt }))}
            >
              Change it first
            </Button>
          </Buttons>
          <ErrorLine>{error}</ErrorLine>
        </PanelRow>
      </Panel>
    </>
  );
}
