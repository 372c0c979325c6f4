/** Which agent can start, with which model, effort and permission, and what was chosen before. */
import {
  type AgentChoice,
  type AgentKind,
  agentKinds,
  type AgentOptions,
  type DetectedAgent,
  type Effort,
  efforts,
  type ModelChoice,
  type PermissionChoice,
} from "../backend/records";
import { isOneOf } from "../lib/data";
import { membersOf, readStoredObject, writeStored } from "../lib/storage";
import type { Computer } from "../peers/peerDecks";
import { agentMeta } from "../ui/marks";

const lastStartKey = "pelko.new-chat.v1";
const choicesKey = "pelko:new-agent-choices:v1";
const cliModelPrefix = "agy-cli:model:";
const claudeAliases = ["opus", "fable", "sonnet", "haiku"];

/** What signs an agent in, in a terminal. */
const signInCommands: Record<AgentKind, string> = {
  claude: "claude auth login",
  codex: "codex login",
  antigravity: "agy acp --login",
};

/** How a signed-out agent is signed in, wherever Pelko says that it is signed out. */
export function signInSentence(agent: AgentKind): string {
  return `To sign in, run ${signInCommands[agent]} in a terminal.`;
}

/**
 * What is said of an agent that was signed out at the last check, where the user would `act` with
 * it ("start", "send"); nothing for one that was not.
 */
export function signedOutText(
  agent: AgentKind,
  own: DetectedAgent | undefined,
  act: string,
): string | undefined {
  if (own?.signedIn !== false) return undefined;
  return `${own.name} was signed out at the last check. If you've signed in since, you can ${act} now. ${signInSentence(agent)}`;
}

export function startProblem(
  agent: AgentKind,
  detected: DetectedAgent[],
): { message: string; blocksStart: boolean } | undefined {
  const blocked = (message: string) => ({ message, blocksStart: true });
  const own = detected.find((each) => each.agent === agent);
  if (detected.length === 0)
    return blocked(
      "Couldn't check the agents on this computer. Close this form and reopen it to try again.",
    );
  if (!own?.found)
    return blocked(
      `${agentMeta(agent).name} isn't available on this computer. Choose another agent or install it.`,
    );
  if (agent === "codex" && !own.canConnect)
    return blocked("Pelko needs the Codex command-line tool. Install it or choose another agent.");
  if (agent === "antigravity" && !own.connected)
    return blocked("Connect Antigravity in Pelko settings or choose another agent.");
  const signedOut = signedOutText(agent, own, "start");
  return signedOut ? { message: signedOut, blocksStart: false } : undefined;
}

/** The agent that a new chat starts with unless one is asked for: the first that can run, else
 * the first that may, once the agents are known. */
export function readyAgent(detected: DetectedAgent[] | undefined): AgentKind | undefined {
  if (!detected) return undefined;
  const problems = agentKinds.map((agent) => [agent, startProblem(agent, detected)] as const);
  return (
    problems.find(([, problem]) => !problem)?.[0] ??
    problems.find(([, problem]) => !problem?.blocksStart)?.[0]
  );
}

export interface Selection {
  choice: AgentChoice;
  model?: ModelChoice;
  permissions: PermissionChoice[];
  /** The saved model is no longer offered, and must not be swapped for another unasked. */
  unavailable: boolean;
}

function findModel(
  { models, defaultModel }: AgentOptions,
  saved: string | undefined,
): ModelChoice | undefined {
  const byId = (id: string) => models.find((model) => model.id === id);
  const standard = byId(defaultModel) ?? models[0];
  if (!saved) return standard;
  const otherSpelling = saved.startsWith(cliModelPrefix)
    ? saved.slice(cliModelPrefix.length)
    : cliModelPrefix + saved;
  const aliased = claudeAliases.includes(saved)
    ? models.find(({ id, older }) => !older && id.startsWith(`claude-${saved}-`))
    : undefined;
  return (
    byId(saved) ?? byId(otherSpelling) ?? aliased ?? (saved === "default" ? standard : undefined)
  );
}

/** Antigravity's command-line tool leaves the models to the editor, whose list may be missing. */
function listMayBePartial(
  { models, defaultPermission }: AgentOptions,
  saved: AgentChoice,
): boolean {
  const others = models.filter(({ id }) => id !== "agy-cli:default");
  return (
    saved.permission !== "inherit" &&
    others.length < models.length &&
    others.every((model) => (model.defaultPermission ?? defaultPermission) === "inherit")
  );
}

function firstOffered<Value>(
  offered: Value[],
  ...wanted: (Value | undefined)[]
): Value | undefined {
  return wanted.find((value) => isOneOf(offered, value)) ?? offered[0];
}

/** Fits a saved choice to what the agent offers now. */
export function resolveChoice(options: AgentOptions | undefined, saved: AgentChoice): Selection {
  const model = options && findModel(options, saved.model);
  if (!options || (!model && saved.model && saved.model !== "default")) {
    return {
      choice: saved,
      permissions: [],
      unavailable:
        options !== undefined && options.models.length > 0 && !listMayBePartial(options, saved),
    };
  }
  const permissions = model?.permissions ?? options.permissions;
  const choice = {
    model: model?.id,
    effort: firstOffered(
      model?.efforts.map(({ effort }) => effort) ?? [],
      saved.effort,
      model?.defaultEffort,
    ),
    permission: firstOffered(
      permissions.map(({ id }) => id),
      saved.permission,
      model?.defaultPermission ?? options.defaultPermission,
    ),
  };
  return { choice, model, permissions, unavailable: false };
}

export interface LastStart {
  agent: AgentKind;
  folder: string;
  effort?: Effort;
}

export function readLastStart(): LastStart | undefined {
  const { agent, folder, effort } = readStoredObject(lastStartKey);
  const isFolder = typeof folder === "string" && (folder === "" || folder.trim() !== "");
  return isOneOf(agentKinds, agent) &&
    isFolder &&
    (effort === undefined || isOneOf(efforts, effort))
    ? { agent, folder, effort }
    : undefined;
}

export const storeLastStart = (start: LastStart) =>
  writeStored(lastStartKey, JSON.stringify(start));

/**
 * The agent that the user picks is the one that the next new chat offers, started or not. The last
 * start's folder stays, and its effort while it is that agent's.
 */
export function storeChosenAgent(agent: AgentKind): void {
  const last = readLastStart();
  storeLastStart({
    agent,
    folder: last?.folder ?? "",
    effort: last?.agent === agent ? last.effort : undefined,
  });
}

export type AgentChoices = Partial<Record<AgentKind, AgentChoice>>;

const keyFor = (computer?: Computer) =>
  computer ? `${choicesKey}:${JSON.stringify([computer.account, computer.id])}` : choicesKey;

export function readAgentChoices(computer?: Computer): AgentChoices {
  const stored = readStoredObject(keyFor(computer));
  const text = (value: unknown) => (typeof value === "string" && value ? value : undefined);
  return Object.fromEntries(
    agentKinds
      .filter((agent) => stored[agent])
      .map((agent) => {
        const { model, effort, permission } = membersOf(stored[agent]);
        return [
          agent,
          {
            model: text(model),
            effort: isOneOf(efforts, effort) ? effort : undefined,
            permission: text(permission),
          },
        ];
      }),
  );
}

export const storeAgentChoices = (choices: AgentChoices, computer?: Computer) =>
  writeStored(keyFor(computer), JSON.stringify(choices));
