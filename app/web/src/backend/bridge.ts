/** One typed method for each command of the back end. */
import type * as R from "./records";
import { channel, invoke, listen } from "./shell";

const inboxFolderMaxLength = 64;

/** The inbox folder in which a chat's attachments are saved. */
export function inboxFolder(sessionId: string): string {
  return sessionId.replace(/[^\w-]/g, "").slice(0, inboxFolderMaxLength) || "general";
}

async function picture(command: string, fileId: string, version: string): Promise<Blob> {
  return new Blob([await invoke<ArrayBuffer>(command, { fileId, version })]);
}

export type DictationMessage = [kind: "listening" | "text" | "error" | "cancelled", text: string];

export const bridge = {
  // The deck
  getState: () => invoke<R.AppState>("get_state"),
  answer: (answer: R.Answer) => invoke<R.AppState>("answer", { answer }),
  undo: () => invoke<R.AppState>("undo"),
  returnSkipped: () => invoke<R.AppState>("return_skipped"),
  openLink: (cardId: string, linkId: string) => invoke<R.AppState>("open_link", { cardId, linkId }),
  openCardUrl: (cardId: string, url: string) =>
    invoke<R.AppState>("open_card_url", { cardId, url }),
  onStateChanged: (listener: (app: R.AppState) => void) => listen("state_changed", listener),

  // Attachments and dictation
  saveReplyFile: async (sessionId: string, file: Blob) =>
    invoke<string>(
      "save_reply_file",
      {},
      {
        body: new Uint8Array(await file.arrayBuffer()),
        headers: { "x-pelko-session": inboxFolder(sessionId), "x-pelko-mime": file.type },
      },
    ),
  replyThumbnail: (fileId: string, version: string) => picture("reply_thumbnail", fileId, version),
  replyImage: (fileId: string, version: string) => picture("reply_image", fileId, version),
  openReplyImage: (fileId: string, version: string) =>
    invoke("open_reply_image", { fileId, version }),
  startDictation: (token: number, onMessage: (message: DictationMessage) => void) =>
    invoke("start_dictation", { token, events: channel(onMessage) }),
  stopDictation: (token: number, cancel: boolean) => invoke("stop_dictation", { token, cancel }),

  // Chats
  getThread: (sessionId: string, before: string | null, limit: number | null, ifVersion?: string) =>
    invoke<R.ThreadPage>("get_thread", { sessionId, before, limit, ifVersion }),
  previewThread: (sessionId: string) => invoke<R.ThreadPage>("preview_thread", { sessionId }),
  completions: (sessionId: string, token: string) =>
    invoke<R.Completion[]>("completions", { sessionId, token }),
  searchSessions: (query: string, limit: number | null = null) =>
    invoke<R.SessionSummary[]>("search_sessions", { query, limit }),
  searchArchived: (query: string, limit: number) =>
    invoke<R.SessionSummary[]>("search_archived", { query, limit }),
  setArchived: (
    sessionId: string,
    archived: boolean,
    expectedCard: R.ArchiveCard | null = null,
    undoId: string | null = null,
  ) => invoke<string>("set_archived", { sessionId, archived, expectedCard, undoId }),
  getSession: (sessionId: string) => invoke<R.SessionSummary | null>("get_session", { sessionId }),
  sessionsLoading: () => invoke<boolean>("sessions_loading"),
  setPinned: (sessionId: string, pinned: boolean) =>
    invoke<R.AppState>("set_pinned", { sessionId, pinned }),
  openSessionLink: (sessionId: string, linkId: string) =>
    invoke("open_session_link", { sessionId, linkId }),
  sendMessage: (sessionId: string, text: string, mode: R.SendMode) =>
    invoke<R.AppState>("send_message", { sessionId, text, mode }),
  followUp: (sessionId: string, action: R.FollowUpAction) =>
    invoke<R.AppState>("follow_up", { sessionId, action }),
  stopSession: (sessionId: string) => invoke<R.AppState>("stop_session", { sessionId }),
  newAgent: (agent: R.AgentKind, cwd: string, prompt: string, choice: R.AgentChoice) =>
    invoke<R.AppState>("new_agent", {
      agent,
      cwd,
      prompt,
      model: choice.model ?? null,
      effort: choice.effort ?? null,
      permission: choice.permission ?? null,
    }),

  // Projects and folders
  projectSnapshot: (request: R.ProjectQuery) =>
    invoke<R.ProjectSnapshot>("project_snapshot", { request }),
  editProject: (edit: R.ProjectEdit) => invoke("edit_project", { edit }),
  recentFolders: (preferred: string | null = null) =>
    invoke<R.Folder[]>("recent_folders", { preferred }),
  pickFolder: (defaultPath: string | null = null) =>
    invoke<string | null>("pick_folder", { title: "Choose a folder", defaultPath }),

  // Routines
  listRoutines: () => invoke<R.Routine[]>("list_routines"),
  createRoutine: (routine: R.RoutineInput) => invoke<R.Routine>("create_routine", { routine }),
  updateRoutine: (id: string, routine: R.RoutineInput) =>
    invoke<R.Routine>("update_routine", { id, routine }),
  deleteRoutine: (id: string) => invoke<R.Routine[]>("delete_routine", { id }),
  setRoutineEnabled: (id: string, enabled: boolean) =>
    invoke<R.Routine[]>("set_routine_enabled", { id, enabled }),
  runRoutine: (id: string) => invoke("run_routine", { id }),
  foundRoutines: () => invoke<R.FoundGroup[]>("found_routines"),
  setRoutineCard: (key: string, choice: R.RoutineCardsMode) =>
    invoke<R.AppState>("set_routine_card", { key, choice }),
  openRoutine: (key: string) => invoke("open_routine", { key }),

  // Agents and their accounts
  detectAgents: () => invoke<R.DetectedAgent[]>("detect_agents"),
  connect: (agents: R.AgentKind[]) => invoke<R.AppState>("connect", { agents }),
  disconnect: (agents: R.AgentKind[]) => invoke<R.AppState>("disconnect", { agents }),
  hooksUpdated: () => invoke<string[]>("hooks_updated"),
  bridgeRestarted: () => invoke<boolean>("bridge_restarted"),
  openAgentApp: (agent: R.AgentKind) => invoke("open_agent_app", { agent }),
  agentUsage: () => invoke<R.AgentUsage[]>("agent_usage"),
  antigravityTools: () => invoke<R.AntigravityTools>("antigravity_tools"),
  openAntigravitySetup: () => invoke("open_antigravity_setup"),
  claudeAuth: (refresh: boolean) => invoke<R.ClaudeAuth>("claude_auth", { refresh }),
  claudeSignIn: () => invoke("claude_sign_in"),
  claudeSignInCancel: () => invoke("claude_sign_in_cancel"),
  claudeSignInTerminal: () => invoke("claude_sign_in_terminal"),
  openClaudeInstall: () => invoke("open_claude_install"),
  addClaudeAccount: () => invoke<string>("add_claude_account"),
  renameClaudeAccount: (id: string, name: string) => invoke("rename_claude_account", { id, name }),
  removeClaudeAccount: (id: string) => invoke("remove_claude_account", { id }),
  claudeAccountSignIn: (id: string) => invoke("claude_account_sign_in", { id }),

  // Settings and first run
  /** Saves `changes` made to the copy `base`; what the copy holds besides stays as it is now. */
  changeSettings: (base: R.Settings, changes: Partial<R.Settings>) =>
    invoke<R.AppState>("set_settings", { settings: { ...base, ...changes }, base }),
  beginSetup: (destination?: R.SetupDestination) =>
    invoke<R.AppState>("begin_setup", { destination }),
  finishPhoneOnly: (launchAtLogin?: boolean) =>
    invoke<R.AppState>("finish_phone_only", { launchAtLogin }),
  firstNotification: () => invoke("first_notification"),
  appVersion: () => invoke<string>("app_version"),
  shortcutStatus: () => invoke<string | null>("shortcut_status"),
  onShortcutChanged: (listener: () => void) => listen("shortcut_changed", listener),
  lidSettings: (action: "status" | "enable" | "disable" | "limit", hours?: number) =>
    invoke<R.LidStatus | null>("lid_settings", { action, hours }),
  openMain: (route: string | null = null) => invoke("open_main", { route }),

  // Remote access
  remoteStatus: () => invoke<R.RemoteStatus>("remote_status"),
  remoteRefreshDevices: () => invoke<R.RemoteStatus>("remote_refresh_devices"),
  remoteStartPairing: () => invoke<R.PairingInvite>("remote_start_pairing"),
  remotePollPairing: (code: string) => invoke<R.PairingPoll>("remote_poll_pairing", { code }),
  /** `fingerprint` is the six words that the user compared on the new device. */
  remoteApprovePairing: (
    code: string,
    fingerprint: string,
    kind: R.DeviceKind | null = null,
    accountId: string | null = null,
  ) => invoke<R.RemoteStatus>("remote_approve_pairing", { code, fingerprint, kind, accountId }),
  remoteJoinStart: () => invoke<R.JoinStart>("remote_join_start"),
  remoteJoinPoll: (code: string) => invoke<R.JoinPoll>("remote_join_poll", { code }),
  remoteJoinConfirm: (code: string) => invoke<R.JoinPoll>("remote_join_confirm", { code }),
  remoteJoinCancel: () => invoke("remote_join_cancel"),
  remoteLookupJoin: (code: string) => invoke<R.JoinLookup>("remote_lookup_join", { code }),
  remoteLeaveAccount: () => invoke<R.LeftAccount>("remote_leave_account"),
  remoteRevokeDevice: (deviceId: string) =>
    invoke<R.RemoteStatus>("remote_revoke_device", { deviceId }),
  remoteSetDeviceAlias: (accountId: string, deviceId: string, alias: string | null) =>
    invoke<R.RemoteStatus>("remote_set_device_alias", { accountId, deviceId, alias }),
  computerCommand: (accountId: string, machineId: string, command: R.ComputerCommand) =>
    invoke<unknown>("computer_command", { accountId, machineId, command }),
  onRemoteChanged: (listener: (status: R.RemoteStatus) => void) =>
    listen("remote_changed", listener),

  // Setting up another computer over SSH
  sshStart: (
    host: string,
    session: string,
    accountId: string,
    onMessage: (message: R.SetupMessage) => void,
  ) => invoke("ssh_start", { host, session, accountId, events: channel(onMessage) }),
  sshReply: (session: string, seq: number, value: string) =>
    invoke("ssh_reply", { session, seq, value }),
  sshOpenSignIn: (session: string, seq: number) => invoke("ssh_open_sign_in", { session, seq }),
  sshApprove: (session: string, seq: number, code: string, fingerprint: string) =>
    invoke<R.RemoteStatus>("ssh_approve", { session, seq, code, fingerprint }),
  sshCancel: (session: string) => invoke("ssh_cancel", { session }),
};
