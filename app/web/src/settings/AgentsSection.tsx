import { Gauge } from "lucide-react";
import { type ReactNode, useState } from "react";
import { bridge } from "../backend/bridge";
import type { AgentKind, ClaudeAuth, DetectedAgent } from "../backend/records";
import { signInSentence } from "../launcher/choices";
import { useAction, useLoaded } from "../lib/hooks";
import { navigate } from "../lib/router";
import { listJoin } from "../lib/words";
import { MarkedText } from "../message/MessageRenderer";
import { Button } from "../ui/Button";
import { AgentMark, StateDot } from "../ui/marks";
import { Banner, ErrorLine, Hint, Placeholder } from "../ui/notes";
import { Panel, PanelRow, Section } from "../ui/Panel";
import { AntigravityCliRow, type AntigravityState, useAntigravityTools } from "./AntigravityCli";
import { ClaudeAccounts } from "./ClaudeAccounts";
import styles from "./settings.module.css";

type Agent = DetectedAgent & { agent: AgentKind };

/** Once its tools are known, Antigravity's panel is about the editor alone, or is left out. */
function asShown(
  agent: Agent,
  { offered, cli, pluginConnected = false }: AntigravityState,
): Agent[] {
  if (agent.agent !== "antigravity" || !offered) return [agent];
  if (!cli) return [{ ...agent, canConnect: false }];
  const onlyHasCli = !agent.canConnect && !pluginConnected && cli !== "missing";
  return onlyHasCli ? [] : [{ ...agent, name: "Antigravity Desktop", connected: pluginConnected }];
}

export function AgentsSection({ auth }: { auth: ClaudeAuth | null }) {
  const detected = useLoaded(bridge.detectAgents);
  const moved = useLoaded(bridge.hooksUpdated).data ?? [];
  const restarted = useLoaded(bridge.bridgeRestarted).data;
  const tools = useAntigravityTools(() => void detected.reload());
  const { busy, error, run } = useAction();
  const [changing, setChanging] = useState<AgentKind>();

  const agents = detected.data?.filter((each): each is Agent => each.agent !== "grok") ?? [];
  const found = agents.filter((agent) => agent.found);
  const missing = agents.filter((agent) => !agent.found).map(({ name }) => name);
  const toggle = ({ agent, connected }: Agent) =>
    run(() => {
      setChanging(agent);
      return (connected ? bridge.disconnect : bridge.connect)([agent]).finally(() =>
        agent === "antigravity" ? tools.recheck() : detected.reload(),
      );
    });

  return (
    <Section
      title="Agents"
      controls={
        <Button icon={Gauge} onClick={() => navigate("/usage")}>
          View usage
        </Button>
      }
    >
      {moved.length > 0 && (
        <Banner>
          Pelko moved; I updated the hooks for {listJoin(moved, "and")}. A backup of each file is in
          ~/.pelko/backups.
        </Banner>
      )}
      {restarted && (
        <Banner>
          Pelko was updated, so I restarted its bridge in Antigravity. Replies and stops now go
          through the new version.
        </Banner>
      )}
      {!detected.data && detected.loading && (
        <Placeholder>
          <StateDot state="working" />
        </Placeholder>
      )}
      {detected.data && found.length === 0 && (
        <Placeholder>
          No coding agents on this computer yet. Pelko works with Claude Code, Codex and
          Antigravity: install one and it shows up here.
        </Placeholder>
      )}
      {detected.data && (found.length > 0 || tools.offered) && (
        <Panel>
          {found
            .flatMap((agent) => asShown(agent, tools))
            .map((agent) => (
              <AgentRow
                key={agent.agent}
                agent={agent}
                button={
                  <Button
                    variant={agent.connected ? "quiet" : "primary"}
                    aria-disabled={busy}
                    onClick={() => toggle(agent)}
                  >
                    {busy && changing === agent.agent
                      ? "…"
                      : agent.connected
                        ? "Disconnect"
                        : "Connect"}
                  </Button>
                }
              >
                {agent.agent === "claude" && auth && auth.status !== "missing" && (
                  <ClaudeAccounts auth={auth} />
                )}
              </AgentRow>
            ))}
          <AntigravityCliRow tools={tools} />
        </Panel>
      )}
      <ErrorLine>{error || detected.error}</ErrorLine>
      {missing.length > 0 && <Hint>Not on this computer: {missing.join(", ")}.</Hint>}
    </Section>
  );
}

function AgentRow({
  agent: { agent, name, connected, canConnect, hint, connectNote, manualStep, signedIn },
  button,
  children,
}: {
  agent: Agent;
  button: ReactNode;
  children: ReactNode;
}) {
  const state = connected ? (
    <span className={styles.connected}>
      <StateDot state="finished" size={6} />
      Connected
    </span>
  ) : canConnect ? (
    "Not connected"
  ) : (
    hint
  );
  return (
    <PanelRow
      lead={<AgentMark agent={agent} size={32} />}
      title={name}
      note={state}
      controls={canConnect && button}
    >
      <div className={styles.agentNotes}>
        {canConnect && connectNote && (
          <Hint>
            <MarkedText text={connectNote} />
          </Hint>
        )}
        {manualStep && (
          <p className="select-text">
            One step you do yourself: <MarkedText text={manualStep} />
          </p>
        )}
        {agent === "codex" && signedIn === false && (
          <Banner tone="needs_you">
            {name} isn't signed in yet, so new sessions would stop at once. {signInSentence(agent)}
          </Banner>
        )}
        {children}
      </div>
    </PanelRow>
  );
}
