/** Made-up agents, their limits and their accounts. */
import type {
  AccountRow,
  AgentKind,
  AgentOptions,
  AgentUsage,
  ClaudeAuth,
  DetectedAgent,
  Effort,
  LidStatus,
  ModelChoice,
} from "../backend/records";
import { capitalised } from "../lib/words";
import type { Commands, Context } from "./world";

const signInMs = 2500;

function model(id: string, label: string, efforts: Effort[], older?: boolean): ModelChoice {
  return {
    id,
    label,
    older,
    efforts: efforts.map((effort) => ({ effort, label: capitalised(effort) })),
    defaultEffort: efforts[1],
  };
}

function options(...models: ModelChoice[]): AgentOptions {
  const permissions = [
    { id: "ask", label: "Ask first", note: "Asks before it edits files or runs commands" },
    { id: "edits", label: "Accept edits", note: "Edits files freely, asks before commands" },
    { id: "plan", label: "Plan", note: "Changes nothing until you approve a plan" },
  ];
  return { models, defaultModel: models[0]!.id, permissions, defaultPermission: "ask" };
}

export function sampleAgents(): DetectedAgent[] {
  const found = { found: true, connected: true, canConnect: true, signedIn: true };
  const efforts: Effort[] = ["low", "medium", "high", "max"];
  return [
    {
      ...found,
      agent: "claude",
      name: "Claude Code",
      hint: "2 sessions running now",
      connectNote: "Adds hooks to ~/.claude/settings.json.",
      options: options(
        model("claude-opus-5", "Opus 5", efforts),
        model("claude-sonnet-5", "Sonnet 5", efforts),
        model("claude-haiku-5", "Haiku 5", []),
        model("claude-opus-4", "Opus 4", efforts, true),
      ),
    },
    {
      ...found,
      agent: "codex",
      name: "Codex",
      hint: "Last used today",
      connectNote: "Adds hooks to ~/.codex/hooks.json.",
      options: options(
        model("codex-large", "Codex Large", efforts),
        model("codex-mini", "Codex Mini", efforts.slice(0, 3)),
      ),
    },
    {
      ...found,
      agent: "antigravity",
      name: "Antigravity",
      connected: false,
      hint: "Installed",
      connectNote: "Installs a plug-in.",
      manualStep: "Restart Antigravity once.",
    },
  ];
}

function sampleUsage(): AgentUsage[] {
  const now = Math.floor(Date.now() / 1000);
  const windows = (short: number, weekly: number) => [
    { minutes: 300, usedPercent: short, resetsAt: now + 8100, observedAt: now },
    { minutes: 10_080, usedPercent: weekly, resetsAt: now + 280_000, observedAt: now },
  ];
  return [
    { agent: "claude", label: "Terminal sign-in", status: "reported", windows: windows(42, 88) },
    { agent: "codex", label: "Pro", status: "reported", windows: windows(12, 31) },
    { agent: "antigravity", label: "Editor", status: "unavailable", windows: [] },
  ];
}

export function agentCommands({ world, emit, later }: Context): Commands {
  let accounts: AccountRow[] = [];
  let signingIn: string | undefined;
  let lid: LidStatus = { enabled: false, powered: true, hours: 4, phase: "setup" };

  const setConnected =
    (connected: boolean) =>
    ({ agents }: { agents: AgentKind[] }) => {
      for (const each of world.agents)
        if (agents.some((agent) => agent === each.agent)) each.connected = connected;
      emit("machine_info_changed", null);
    };
  const account = (id: string) => {
    const row = accounts.find((each) => each.id === id);
    if (!row) throw "That account is gone.";
    return row;
  };
  const signIn = (id: string) => {
    signingIn = id;
    later(signInMs, () => {
      if (signingIn !== id) return;
      signingIn = undefined;
      world.signedIn ||= id === "terminal";
      accounts = accounts.map((row) => (row.id === id ? { ...row, status: "signedIn" } : row));
    });
    return null;
  };

  return {
    detect_agents: () => world.agents,
    connect: setConnected(true),
    disconnect: setConnected(false),
    hooks_updated: () => (world.restarted ? ["Claude Code", "Codex"] : []),
    bridge_restarted: () => world.restarted,
    agent_usage: () =>
      sampleUsage().filter(({ agent }) =>
        world.agents.some((each) => each.agent === agent && each.connected),
      ),
    antigravity_tools: () => ({
      cli: "signedOut",
      pluginConnected: world.agents.some(
        ({ agent, connected }) => agent === "antigravity" && connected,
      ),
    }),

    claude_auth(): ClaudeAuth {
      const status = world.signedIn ? "signedIn" : "signedOut";
      const terminal: AccountRow = {
        id: "terminal",
        name: "Terminal sign-in",
        isTerminal: true,
        status,
        outOfUsage: false,
      };
      return {
        status,
        attempt: signingIn ? "waiting" : "idle",
        signingIn,
        terminal: true,
        command: "claude auth login",
        installUrl: "https://example.com/install",
        accounts: [terminal, ...accounts],
      };
    },
    claude_sign_in: () => signIn("terminal"),
    claude_sign_in_terminal: () => signIn("terminal"),
    claude_account_sign_in: ({ id }: { id: string }) => signIn(account(id).id),
    claude_sign_in_cancel() {
      signingIn = undefined;
      return null;
    },
    add_claude_account() {
      const id = crypto.randomUUID();
      accounts.push({
        id,
        name: `Account ${accounts.length + 2}`,
        isTerminal: false,
        status: "signedOut",
        outOfUsage: false,
      });
      signIn(id);
      return id;
    },
    rename_claude_account({ id, name }: { id: string; name: string }) {
      if (!name.trim()) throw "Give the account a name.";
      account(id).name = name.trim();
      return null;
    },
    remove_claude_account({ id }: { id: string }) {
      accounts.splice(accounts.indexOf(account(id)), 1);
      return null;
    },

    lid_settings({ action, hours = lid.hours }: { action: string; hours?: number }) {
      if (action === "enable" || action === "disable")
        lid = {
          ...lid,
          enabled: action === "enable",
          phase: action === "enable" ? "ready" : "off",
        };
      return (lid = { ...lid, hours });
    },
  };
}
