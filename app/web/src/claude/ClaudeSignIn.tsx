/** The state of Claude's sign-in and the way on from it, wherever it is shown. */
import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { ClaudeAuth } from "../backend/records";
import { AppStore, useApp } from "../frame/appStore";
import { copyText, cx } from "../lib/dom";
import { useInterval, useOnVisible, useShellEvent, useWindowEvent } from "../lib/hooks";
import { MarkedText } from "../message/MessageRenderer";
import { Button } from "../ui/Button";
import { StateDot, type Tone } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import { failureText } from "./accounts";
import styles from "./claude.module.css";
import {
  attemptOf,
  cancelClaudeSignIn,
  openClaudeTerminal,
  refreshClaudeAuth,
  waitingText,
} from "./signIn";

const waitingPollMs = 1000;

export const skippedSummariesText =
  "Skipped, Claude cards show the agent's full message, and another connected agent can write summaries instead.";

/** The sign-in state, kept fresh for as long as the calling component is shown. */
export function useClaudeAuthWatch(): ClaudeAuth | null {
  const auth = useApp((state) => state.claudeAuth);
  const refresh = () => void refreshClaudeAuth(true);
  useEffect(refresh, []);
  useWindowEvent("focus", refresh);
  useOnVisible(refresh);
  useShellEvent("popout_open", refresh);
  useInterval(() => refreshClaudeAuth(false), auth?.attempt === "waiting" ? waitingPollMs : null);
  // A failure is of the moment it was shown in: one who comes back has moved on from it.
  useEffect(() => () => AppStore.setState({ claudeAuthError: "" }), []);
  return auth;
}

/** While a sign-in waits: the address that the tool gave, for a computer where no browser opened. */
export function SignInAddress({ auth, accountId }: { auth: ClaudeAuth; accountId?: string }) {
  const [copied, setCopied] = useState<boolean>();
  const url = attemptOf(auth, accountId) === "waiting" && auth.signInUrl;
  const shown = useRef<HTMLDivElement>(null);
  // Without a browser it is the only way on, so it comes into view even below a short card's fold.
  useEffect(() => shown.current?.scrollIntoView({ block: "nearest" }), [url]);
  if (!url) return null;
  return (
    <div ref={shown} className={cx(styles.help, styles.address)}>
      <Hint>If no browser opened, open this address in one to sign in:</Hint>
      <code className={cx(styles.url, "select-text")}>{url}</code>
      <Button size="small" icon={Copy} onClick={async () => setCopied(await copyText(url))}>
        Copy address
      </Button>
      {copied !== undefined && (
        <Hint role="status">{copied ? "Address copied." : "Could not copy the address."}</Hint>
      )}
    </div>
  );
}

/** After the tool's own sign-in has failed: how to do it in a terminal. */
export function TerminalFallback({ auth }: { auth: ClaudeAuth }) {
  const failure = failureText(attemptOf(auth));
  if (!failure || (auth.status !== "signedOut" && auth.status !== "unknown")) return null;
  return (
    <div className={styles.help}>
      <Hint className="select-text">
        {failure}{" "}
        {auth.terminal ? (
          "You can sign in from a terminal instead."
        ) : (
          <MarkedText text={`Run \`${auth.command}\` in a terminal.`} />
        )}
      </Hint>
      {auth.terminal && <Button onClick={openClaudeTerminal}>Open a terminal to sign in</Button>}
    </div>
  );
}

type Status = [text: string, tone: Tone];
const checking: Status = ["Checking…", "idle"];

function toolStatus(auth: ClaudeAuth): Status {
  return auth.status === "missing" ? ["Not installed", "needs_you"] : ["Installed", "finished"];
}

function signInStatus(auth: ClaudeAuth): Status {
  if (auth.status === "signedIn") return ["Signed in", "finished"];
  if (attemptOf(auth) === "waiting") return [waitingText, "working"];
  if (auth.status === "missing") return ["After install", "idle"];
  return [auth.status === "unknown" ? "Could not tell" : "Not yet", "needs_you"];
}

function StatusRow({ name, status: [text, tone] }: { name: string; status: Status }) {
  return (
    <div>
      <dt>{name}</dt>
      <dd>
        {text}
        <span>{tone === "finished" ? <Check /> : <StateDot state={tone} />}</span>
      </dd>
    </div>
  );
}

/** Two rows of status, and whatever helps from there. */
export function ClaudeSignInPanel() {
  const auth = useClaudeAuthWatch();
  const error = useApp((state) => state.claudeAuthError);
  return (
    <>
      <dl className={styles.status} aria-live="polite">
        <StatusRow name="Claude command-line tool" status={auth ? toolStatus(auth) : checking} />
        <StatusRow name="Signed in" status={auth ? signInStatus(auth) : checking} />
      </dl>
      {attemptOf(auth) === "waiting" && (
        <div className={styles.help}>
          <Button onClick={cancelClaudeSignIn}>Cancel</Button>
        </div>
      )}
      {auth && <SignInAddress auth={auth} />}
      {auth && <TerminalFallback auth={auth} />}
      <ErrorLine>{error}</ErrorLine>
    </>
  );
}
