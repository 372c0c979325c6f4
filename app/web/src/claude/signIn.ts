/** The sign-in of Claude's command-line tool, which writes the summaries. */
import { bridge } from "../backend/bridge";
import { errorText, ignore } from "../backend/errors";
import type { ClaudeAuth } from "../backend/records";
import { AppStore } from "../frame/appStore";

/** The account that the tool uses in the user's terminal. */
export const terminalAccountId = "terminal";

/** How the last sign-in of one account went; another account's attempt counts as none. */
export function attemptOf(
  auth: ClaudeAuth | null,
  accountId = terminalAccountId,
): ClaudeAuth["attempt"] {
  return auth && (auth.signingIn || terminalAccountId) === accountId ? auth.attempt : "idle";
}

let newestRefresh = 0;

/** With `refresh` the tool is asked again; otherwise a recent answer will do. */
export async function refreshClaudeAuth(refresh: boolean): Promise<void> {
  const turn = ++newestRefresh;
  const claudeAuth = await bridge.claudeAuth(refresh).catch(ignore);
  if (!claudeAuth || turn !== newestRefresh) return;
  // Signed in since, or signing in anew: the last failure is behind the user. A state that held
  // already when it failed says nothing of it, as the terminal account signed in all along does
  // not of another account's failure.
  const before = AppStore.getState().claudeAuth;
  const movedOn =
    (claudeAuth.status === "signedIn" && before?.status !== "signedIn") ||
    (claudeAuth.attempt === "waiting" && before?.attempt !== "waiting");
  AppStore.setState(movedOn ? { claudeAuth, claudeAuthError: "" } : { claudeAuth });
}

/** Runs a sign-in command, keeps its failure for display and reads the state it left. */
export async function changeClaudeAuth(command: () => Promise<unknown>): Promise<void> {
  AppStore.setState({ claudeAuthError: "" });
  await command().catch((error) => AppStore.setState({ claudeAuthError: errorText(error) }));
  await refreshClaudeAuth(false);
}

export const openClaudeInstall = () => changeClaudeAuth(bridge.openClaudeInstall);
export const cancelClaudeSignIn = () => changeClaudeAuth(bridge.claudeSignInCancel);
export const openClaudeTerminal = () => changeClaudeAuth(bridge.claudeSignInTerminal);
export const startClaudeSignIn = () =>
  changeClaudeAuth(
    async () => attemptOf(AppStore.getState().claudeAuth) === "waiting" || bridge.claudeSignIn(),
  );

export const waitingText = "Waiting for the browser…";

export interface SignInStep {
  label: string;
  /** Absent when there is nothing to do but wait or go on. */
  run?: () => Promise<void>;
  done: boolean;
}

/** What the main button of a sign-in card says and does. */
export function nextSignInStep(auth: ClaudeAuth | null): SignInStep {
  if (attemptOf(auth) === "waiting") return { label: waitingText, done: false };
  if (auth?.status === "missing")
    return { label: "Install Claude Code", run: openClaudeInstall, done: false };
  if (auth?.status === "signedIn") return { label: "Continue", done: true };
  return { label: "Sign in to Claude", run: startClaudeSignIn, done: false };
}
