import { ArrowLeft, RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { bridge } from "../backend/bridge";
import type { AgentUsage, UsageWindow } from "../backend/records";
import { Page } from "../frame/AppBar";
import { cx } from "../lib/dom";
import { useLoaded } from "../lib/hooks";
import { navigate } from "../lib/router";
import { localTimeText } from "../lib/time";
import { Button } from "../ui/Button";
import { DisclosureArrow } from "../ui/Disclosure";
import { AgentMark, agentMeta, Meter } from "../ui/marks";
import { ErrorLine, Hint, Placeholder } from "../ui/notes";
import { PageTitle, Panel } from "../ui/Panel";
import {
  accountProblem,
  countdownText,
  detailText,
  hasEnded,
  hasStandardWindows,
  nearlyUsedPercent,
  nextTick,
  noWindowsText,
  windowName,
} from "./limits";
import styles from "./usage.module.css";

const nowSeconds = () => Math.floor(Date.now() / 1000);

/** The time in seconds, read again exactly when one of the countdowns changes. */
function useCountdownClock(rows: AgentUsage[]): number {
  const [, setTicks] = useState(0);
  const now = nowSeconds();
  const tick = nextTick(rows, now);
  useEffect(() => {
    if (tick === Infinity) return;
    const timer = setTimeout(() => setTicks((ticks) => ticks + 1), tick * 1000 - Date.now());
    return () => clearTimeout(timer);
  });
  return now;
}

export function UsageScreen() {
  const { data, error, loading, reload } = useLoaded(async () => ({
    rows: await bridge.agentUsage(),
    checkedAt: Date.now(),
  }));
  const rows = data?.rows ?? [];
  const now = useCountdownClock(rows);
  const standard = hasStandardWindows(rows);
  return (
    <Page back="/settings">
      <div className={styles.tools}>
        <Button variant="quiet" icon={ArrowLeft} onClick={() => navigate("/settings")}>
          Settings
        </Button>
        <Button
          variant="quiet"
          className={cx(loading && styles.checking)}
          icon={RefreshCw}
          aria-label="Refresh usage limits"
          title="Refresh usage limits"
          disabled={loading}
          onClick={() => reload()}
        >
          {loading ? "Checking…" : data ? `Checked ${localTimeText(data.checkedAt)}` : "Retry"}
        </Button>
      </div>
      <PageTitle title="Agent usage" note="Account limits include usage on other devices." />
      <ErrorLine>{error && "Couldn’t update limits. Try refreshing in a moment."}</ErrorLine>
      {rows.length === 0 && !error && (
        <Placeholder role="status">
          {loading
            ? "Checking connected agents…"
            : "Connect an agent in Settings to see its limits."}
        </Placeholder>
      )}
      {rows.length > 0 && (
        <Panel className={cx(standard && styles.standard)}>
          <div className={cx(styles.row, styles.heading)}>
            <span>Connected agent</span>
            <span className={styles.windows}>
              {standard ? (
                <>
                  <span>5-hour limit</span>
                  <span>Weekly limit</span>
                </>
              ) : (
                "Account limits"
              )}
            </span>
          </div>
          {rows.map((row, at) => (
            <UsageRow key={`${row.agent} ${at}`} row={row} now={now} />
          ))}
        </Panel>
      )}
      <details className={styles.help}>
        <summary>
          <DisclosureArrow />
          How limits work
        </summary>
        <Hint>
          Pelko checks limits when you open this view or click the refresh icon. Only the countdowns
          update automatically. Select a row to see what’s left, the local reset time and when the
          agent reported it. Pelko checks Claude Code’s /usage report and falls back to recent chat
          limits when needed. Antigravity reports shared limits by model group.
        </Hint>
      </details>
    </Page>
  );
}

function UsageRow({ row, now }: { row: AgentUsage; now: number }) {
  const { agent, label, windows } = row;
  const problem = accountProblem(row);
  const status = (
    <span className={row.status === "exhausted" ? styles.exhausted : "muted"}>
      {problem ?? noWindowsText(row)}
    </span>
  );
  const account = (
    <span className={styles.account}>
      <AgentMark agent={agent} size={32} />
      <span>
        <b>{agentMeta(agent).name}</b>
        <span className="muted">{label}</span>
        {problem && windows.length > 0 && status}
      </span>
    </span>
  );
  if (windows.length === 0)
    return (
      <div className={styles.row}>
        {account}
        {status}
      </div>
    );
  return (
    <details className={styles.details}>
      <summary className={styles.row}>
        {account}
        <span className={styles.windows}>
          {windows.map((window, at) => (
            <WindowCell key={at} window={window} agent={agent} now={now} />
          ))}
        </span>
      </summary>
      <ul>
        {windows.map((window, at) => (
          <li key={at}>{detailText(window, now)}</li>
        ))}
      </ul>
    </details>
  );
}

function WindowCell({ window, agent, now }: { window: UsageWindow; agent: string; now: number }) {
  const used = hasEnded(window, now) ? undefined : window.usedPercent;
  return (
    <span className={styles.cell}>
      <span className={styles.figure}>
        <span className={styles.name}>{windowName(window)}</span>
        {used !== undefined && <b>{used}% used</b>}
      </span>
      <Meter
        percent={used ?? 0}
        tone={window.usedPercent >= nearlyUsedPercent ? "needs_you" : agent}
      />
      <small>{countdownText(window, now)}</small>
    </span>
  );
}
