/** The records that the back end sends and takes, as their JSON. */

export const agentKinds = ["claude", "codex", "antigravity"] as const;
export type AgentKind = (typeof agentKinds)[number];
export const efforts = ["low", "medium", "high", "xhigh", "max", "ultra", "persistent"] as const;
export type Effort = (typeof efforts)[number];
export type SessionState = "working" | "needs_you" | "finished" | "idle";
export type CardLevel = "needs_you" | "worth_reading" | "nothing";

export interface Machine {
  id: string;
  name: string;
}
export interface Link {
  id: string;
  label: string;
}

/** Added by the page to a card or chat of another computer: where it lives, and its ids there. */
export interface Origin {
  account: string;
  device: string;
  sourceId: string;
  sessionId?: string;
}
export interface Placed {
  origin?: Origin;
  computerLabel?: string;
}

// Cards

export interface CardOption {
  id: string;
  label: string;
  preview?: string;
  send?: string;
  suggested?: boolean;
  note?: string;
  disabled?: boolean;
  path?: string;
}
export interface ActionItem {
  id: string;
  label: string;
  detail?: string;
  amount?: string;
  on: boolean;
  why?: string;
}
export interface FileEdit {
  path: string;
  added: number | null;
  removed: number | null;
  lines: string[] | null;
}
export interface FileRef {
  id: string;
  kind: "image" | "video" | "pdf" | "html" | "text";
  name: string;
  mime: string;
  size: number;
  version: string;
  gone?: boolean;
  deliverable?: boolean;
}
export interface Chip {
  id: string;
  kind: "link" | "pr" | "issue" | "commit" | "file";
  label: string;
  title: string;
  target?: string;
}
export interface BriefRow {
  tone: Exclude<SessionState, "idle">;
  label: string;
  hint?: string;
  count: number;
}
export interface Secondary {
  id: string;
  label: string;
  needsNote?: boolean;
}
export interface Summary {
  points: string[];
  needs: string;
}

export interface Card extends Placed {
  id: string;
  revision?: string;
  kind: "permission" | "question" | "finished" | "brief" | "setup";
  createdAt: string;
  returnAt?: string;
  title: string;
  body?: string;
  primary: { label: string; send?: string; risky?: boolean; needsNote?: boolean };
  secondary?: Secondary[];
  allowNote: boolean;
  nonBlocking?: boolean;
  level?: CardLevel;

  sessionId?: string;
  sessionTitle?: string;
  agent?: AgentKind;
  startedBy?: AgentKind;
  project?: string;
  machine?: Machine;
  routine?: { id: string; name: string; failed?: boolean };

  detail?: { label: string; text: string; mono: boolean };
  edits?: FileEdit[];
  planApproval?: boolean;
  options?: CardOption[];
  multi?: boolean;
  actions?: ActionItem[];
  actionVerb?: string;
  replies?: string[];
  next?: string[];
  sends?: string;

  summary?: Summary;
  noSummary?: { reason: string; action?: string; linkLabel?: string };
  summarising?: boolean;
  pelkoNote?: string;
  points?: string[];
  needs?: string[];
  stats?: { value: string; label: string }[];
  rows?: BriefRow[];
  links?: Link[];
  webLinks?: { url: string; label?: string }[];
  chips?: Chip[];
  moreChips?: number;
  files?: FileRef[];
  /** What was written in an answer to this card that was taken back, on any window or phone. */
  draft?: string;
}

export interface Answer {
  cardId: string;
  action: string;
  optionIds?: string[];
  note?: string;
  returnAt?: string;
}

// Chats

export type FollowUpTiming = "next_step" | "when_finished" | "right_now";
export interface FollowUp {
  id: string;
  revision: number;
  text: string;
  timing: FollowUpTiming;
  status?: "stopping" | "sending" | "unconfirmed";
  paused?: boolean;
  truncated?: boolean;
}
export interface FollowUps {
  items: FollowUp[];
  paused: boolean;
  canSteer: boolean;
  canInterrupt: boolean;
  interruptAtTool?: boolean;
  turnId?: string;
}
export type FollowUpAction =
  | { kind: "add"; text: string; timing: FollowUpTiming; expectedTurn?: string }
  | { kind: "edit"; id: string; revision: number; text: string }
  | { kind: "retime"; id: string; revision: number; timing: FollowUpTiming; expectedTurn?: string }
  | { kind: "remove"; id: string; revision: number }
  | { kind: "resume" };
export type SendMode = "next_step" | "interrupt";

interface Chat extends Placed {
  id: string;
  agent: AgentKind;
  state: SessionState;
  project: string;
  projectRoot?: string;
  projectNative?: boolean;
  worktree?: string;
  cwd: string;
  pinned?: boolean;
  routine?: string;
  startedBy?: AgentKind;
  taskProgress?: { done: number; total: number };
}

/** A live chat. */
export interface Session extends Chat {
  title?: string;
  branch?: string;
  since: string;
  lastActive?: string;
  canReply: boolean;
  canInterject: boolean;
  canStop: boolean;
  followUps?: FollowUps;
  machine?: Machine;
  /**
   * Where it waits for the user while Pelko holds no card for it: the application that shows it,
   * or `terminal` for a terminal of its own.
   */
  waitsIn?: string;
}

export interface ArchiveCard {
  id: string;
  createdAt: string;
}

/** A row of a chat list, live or past. */
export interface SessionSummary extends Chat {
  title: string;
  lastActive: string;
  live: boolean;
  snippet?: string;
  archiveCard?: ArchiveCard;
}

export interface AgentTask {
  text: string;
  status: "pending" | "in_progress" | "completed";
}
export interface ThreadItem {
  id: string;
  role: "user" | "agent" | "activity" | "queued";
  text: string;
  at: string;
  live?: boolean;
  detail?: string[];
  tasks?: AgentTask[];
  files?: FileRef[];
}
export type ThreadSync =
  | { kind: "snapshot"; version: string }
  | { kind: "unchanged"; version: string; baseVersion: string }
  | { kind: "patch"; version: string; baseVersion: string; order: string[] };
export interface ThreadPage {
  items: ThreadItem[];
  sync?: ThreadSync;
  before?: string;
  links?: Link[];
}
export interface Completion {
  name: string;
  description?: string;
}

// The snapshot

export type RoutineCardsMode = "auto" | "always" | "never";
export type SetupDestination = "mac" | "both" | "phone";
export interface Settings {
  launchAtLogin: boolean;
  edgeTab: boolean;
  setupDone: boolean;
  shortcut: string;
  crossHelp: boolean;
  routineCards?: Record<string, RoutineCardsMode>;
  remoteEnabled: boolean;
  notifications: boolean;
}
/**
 * Why a card left the deck, where it was not an answer from elsewhere: it ran out of time, its
 * session ended, or the user answered it in another of this computer's windows.
 */
export type CardLeaving = "expired" | "sessionEnded" | "answeredInWindow";
export interface AppState {
  sessions: Session[];
  deck: Card[];
  skipped: Card[];
  answeredToday: number;
  canUndo: boolean;
  settings: Settings;
  shelf?: string[];
  archiveRevision?: number;
  historyRevision?: number;
  listHintsShown?: number;
  /** The last few cards that left so, oldest first. */
  leftCards?: { cardId: string; why: CardLeaving }[];
}

// Projects and folders

export interface Folder {
  name: string;
  path: string;
}
export interface FolderListing {
  path: string;
  parent?: string;
  folders: Folder[];
  truncated: boolean;
}
export interface ProjectGroup {
  id: string;
  name: string;
  folder: string;
  nativeName?: string;
  workspaces?: string[];
  editable: boolean;
  total: number;
  waiting: number;
  working: number;
  latest: string;
  sessions: SessionSummary[];
}
export interface ProjectSnapshot {
  home: string;
  groups: ProjectGroup[];
  suggestions: { folder: string; count: number }[];
  excluded?: string[];
}
export interface ProjectQuery {
  agent?: AgentKind;
  limit: number;
  page?: { id: string; settled: boolean; offset: number };
}
export type ProjectEdit =
  | { action: "add"; folder: string; name: string }
  | { action: "rename"; id: string; name: string }
  | { action: "remove"; id: string };

// Agents

export interface PermissionChoice {
  id: string;
  label: string;
  note: string;
}
export interface EffortChoice {
  effort: Effort;
  label: string;
  note?: string;
}
export interface ModelChoice {
  id: string;
  label: string;
  note?: string;
  older?: boolean;
  efforts: EffortChoice[];
  defaultEffort?: Effort;
  permissions?: PermissionChoice[];
  defaultPermission?: string;
}
export interface AgentOptions {
  models: ModelChoice[];
  defaultModel: string;
  permissions: PermissionChoice[];
  defaultPermission: string;
}
export interface AgentChoice {
  model?: string;
  effort?: Effort;
  permission?: string;
}
export interface DetectedAgent {
  agent: AgentKind | "grok";
  name: string;
  found: boolean;
  connected: boolean;
  canConnect: boolean;
  hint: string;
  connectNote: string;
  manualStep?: string;
  signedIn?: boolean;
  options?: AgentOptions;
}

/** Times are in seconds since 1970. */
export interface UsageWindow {
  minutes: number | null;
  usedPercent: number;
  resetsAt: number | null;
  observedAt: number;
}
export interface AgentUsage {
  agent: AgentKind;
  label: string;
  status: "reported" | "unavailable" | "signedOut" | "exhausted";
  windows: UsageWindow[];
}

export type ClaudeAuthStatus = "missing" | "signedOut" | "signedIn" | "unknown";
export interface AccountRow {
  id: string;
  name: string;
  isTerminal: boolean;
  status: ClaudeAuthStatus;
  outOfUsage: boolean;
}
export interface ClaudeAuth {
  status: ClaudeAuthStatus;
  attempt: "idle" | "waiting" | "failed" | "timedOut";
  terminal: boolean;
  command: string;
  installUrl: string;
  accounts?: AccountRow[];
  signingIn?: string;
  /** Where to sign in when no browser opened, once the tool has said it. */
  signInUrl?: string;
}
export interface AntigravityTools {
  cli?: "ready" | "signedOut" | "incompatible" | "unknown" | "missing" | null;
  pluginConnected: boolean;
}
export interface LidStatus {
  enabled: boolean;
  powered: boolean;
  hours: number;
  phase: string;
}

// Routines

export type Schedule =
  | { kind: "daily" | "weekdays" | "once"; at: string }
  | { kind: "weekly"; day: string; at: string }
  | { kind: "hours"; every: number };
export interface LastRun {
  at: string;
  outcome: "running" | "done" | "failed" | "skipped";
  headline?: string;
  sessionId?: string;
}
export interface RoutineInput extends AgentChoice {
  name: string;
  prompt: string;
  agent: AgentKind;
  folder: string;
  schedule: Schedule;
  enabled: boolean;
  brief: boolean;
  recap: boolean;
}
export interface Routine extends RoutineInput {
  id: string;
  createdAt: string;
  lastRun?: LastRun;
  nextRun?: string;
}
export interface RunLine {
  at: string;
  level?: CardLevel;
  headline: string;
  card: boolean;
}
export interface FoundRoutine {
  key: string;
  name: string;
  description: string;
  schedule: string;
  card: RoutineCardsMode;
  runs: RunLine[];
}
export interface FoundGroup {
  agent: AgentKind;
  app: string;
  routines: FoundRoutine[];
}

// Remote access

export type DeviceKind = "machine" | "phone";
export interface HostUpdate {
  current: string;
  working: number;
  state: "none" | "ready" | "waiting" | "installing" | "failed" | "updated";
  version?: string;
  reason?: string;
}
export interface RemoteDevice {
  deviceId: string;
  name?: string;
  alias?: string;
  kind: DeviceKind;
  fingerprint: string;
  me: boolean;
  connected?: boolean;
  appVersion?: string;
  hostUpdate?: HostUpdate;
  featureLevel?: number;
  needsUpdate?: boolean;
}
export interface RemoteStatus {
  enabled: boolean;
  relay: string;
  state: "off" | "connecting" | "connected" | "reconnecting" | "revoked" | "error";
  error?: string;
  needsUpdate?: boolean;
  accountId?: string;
  accountFingerprint?: string;
  deviceId?: string;
  devices: RemoteDevice[];
}
export interface PairingInvite {
  code: string;
  rawCode: string;
  qr: string;
  expiresAt: number;
}
export type PairingPoll =
  | { status: "waiting"; expiresAt: number }
  | { status: "expired" }
  | { status: "ready"; deviceId: string; fingerprint: string; expiresAt: number };
export interface JoinStart {
  code: string;
  rawCode: string;
  fingerprint: string;
  expiresAt: number;
  relay: string;
}
export type JoinPoll =
  | { status: "waiting"; expiresAt: number }
  | { status: "expired" }
  | { status: "approved" | "joined"; accountFingerprint: string };
export interface JoinLookup {
  deviceId: string;
  kind: DeviceKind;
  name?: string;
  fingerprint: string;
}
export interface LeftAccount {
  signedOff: boolean;
  warning?: string;
  status: RemoteStatus;
}

export interface SetupAgent {
  id: string;
  name: string;
  status: string;
  selected: boolean;
}

/** What the set-up of another computer over SSH reports or asks. */
export type SetupEvent =
  | { kind: "progress"; label: string }
  | { kind: "agents"; agents: SetupAgent[] }
  | { kind: "confirm"; label: string; defaultYes: boolean }
  | { kind: "login"; agent: string; url: string; userCode?: string; label?: string; error?: string }
  | { kind: "text"; label: string; value: string }
  | { kind: "join"; code: string; fingerprint: string; expiresAt: number }
  | { kind: "account"; fingerprint: string }
  | { kind: "complete"; phoneTestUnconfirmed?: boolean }
  | { kind: "failure"; message: string };
export interface SetupMessage {
  seq: number;
  event: SetupEvent;
}

export interface DeckReply {
  deck: Card[];
  skipped: Card[];
  sessions: Session[];
  machine: Machine;
  desktopControl?: boolean;
  truncated?: boolean;
  truncatedNote?: string;
}

/** What can be asked of another computer, by method: the request's members and the reply's. */
export interface Rpcs {
  deck: [object, DeckReply];
  completions: [{ sessionId: string; token: string }, { items: Completion[] }];
  thread_page: [
    { sessionId: string; before: string | null; limit: number; ifVersion?: string },
    { page: ThreadPage },
  ];
  thread_preview: [{ sessionId: string }, { page: ThreadPage }];
  project_snapshot: [{ request: ProjectQuery }, { snapshot: ProjectSnapshot }];
  edit_project: [{ edit: ProjectEdit }, object];
  start_update: [{ version: string }, object];
  cancel_update: [{ version: string }, object];
  search_sessions: [
    { query: string; limit: number; before?: string },
    { sessions: SessionSummary[]; before?: string; loading?: boolean },
  ];
  machine_info: [
    { versionedModels: boolean },
    { agents: DetectedAgent[]; recentFolders: Folder[] },
  ];
  list_folders: [{ path?: string }, { listing: FolderListing }];
  new_agent: [
    { agent: AgentKind; folder: string; prompt: string } & AgentChoice,
    { sessionId: string },
  ];
  send_message: [{ sessionId: string; text: string; mode: SendMode }, object];
  follow_up: [{ sessionId: string; action: FollowUpAction }, object];
  stop_session: [{ sessionId: string }, object];
}
export type RpcRequest<Method extends keyof Rpcs = keyof Rpcs> = {
  method: Method;
} & Rpcs[Method][0];
export type ComputerCommand =
  | { op: "rpc"; request: RpcRequest }
  | { op: "answer"; answer: Answer; revision: string }
  | { op: "undo"; cardId: string };

/** The events that the back end pushes, with their payloads. */
export interface Events {
  state_changed: AppState;
  remote_changed: RemoteStatus;
  thread_changed: string;
  computer_changed: string | null;
  machine_info_changed: unknown;
  /** What `shortcut_status` says may have changed: the desktop has bound the keys, say. */
  shortcut_changed: null;
  navigate: string;
  popout_open: unknown;
  popout_close: unknown;
  popout_reset: unknown;
  /** Only for the panels: whether they may leave parts of their windows transparent. */
  panel_transparent: boolean;
}
