/** What the Claude accounts mean for summaries, in words. */
import type { AccountRow, ClaudeAuth, ClaudeAuthStatus } from "../backend/records";
import { attemptOf, terminalAccountId, waitingText } from "./signIn";

const withoutSummary = "so Claude cards show the agent's message without a summary";

const toolTexts: Record<ClaudeAuthStatus, string> = {
  missing: "Claude's command-line tool is not installed.",
  signedOut: `Not signed in, ${withoutSummary}.`,
  unknown: "Pelko could not tell whether Claude's command-line tool is signed in.",
  signedIn: "Signed in. Claude cards get a short summary.",
};

export function failureText(attempt: ClaudeAuth["attempt"]): string | undefined {
  if (attempt === "failed") return "The sign-in did not finish.";
  return attempt === "timedOut"
    ? "No sign-in after two minutes, so Pelko stopped waiting."
    : undefined;
}

/** Without added accounts, the terminal's own sign-in is the only one. */
export function accountsOf({ accounts, status }: ClaudeAuth): AccountRow[] {
  return accounts?.length
    ? accounts
    : [
        {
          id: terminalAccountId,
          name: "Terminal sign-in",
          isTerminal: true,
          status,
          outOfUsage: false,
        },
      ];
}

export const canAnswer = ({ status, outOfUsage }: AccountRow) =>
  status === "signedIn" && !outOfUsage;

export function summaryText(auth: ClaudeAuth): string {
  const accounts = accountsOf(auth);
  const several = accounts.length > 1;
  const some = (wanted: ClaudeAuthStatus) => accounts.some(({ status }) => status === wanted);
  if (auth.status === "missing") return toolTexts.missing;
  if (accounts.some(canAnswer))
    return several
      ? "Claude cards get a short summary from the first of your Claude accounts that can answer."
      : toolTexts.signedIn;
  if (some("signedIn")) {
    return several
      ? `Every Claude account is out of usage, ${withoutSummary} until Pelko restarts or one signs in again.`
      : `Out of usage, ${withoutSummary} until Pelko restarts or it signs in again.`;
  }
  if (some("unknown"))
    return several
      ? "Pelko could not tell whether your Claude accounts are signed in."
      : toolTexts.unknown;
  return several ? `No Claude account is signed in, ${withoutSummary}.` : toolTexts.signedOut;
}

export function accountStateText(auth: ClaudeAuth, account: AccountRow): string {
  const attempt = attemptOf(auth, account.id);
  const failure = !canAnswer(account) && failureText(attempt);
  if (attempt === "waiting") return waitingText;
  if (failure) return failure;
  if (account.outOfUsage) return "Out of usage · skipped until Pelko restarts";
  if (account.status === "signedIn")
    return accountsOf(auth).find(canAnswer)?.id === account.id
      ? "Signed in · writes your summaries"
      : "Signed in";
  return account.status === "signedOut" ? "Signed out" : "Could not tell whether it is signed in";
}
