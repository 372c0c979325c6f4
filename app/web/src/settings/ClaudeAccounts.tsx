import { Plus } from "lucide-react";
import { useState } from "react";
import { bridge } from "../backend/bridge";
import type { AccountRow, ClaudeAuth } from "../backend/records";
import { accountsOf, accountStateText, canAnswer, summaryText } from "../claude/accounts";
import { SignInAddress, TerminalFallback } from "../claude/ClaudeSignIn";
import {
  attemptOf,
  cancelClaudeSignIn,
  changeClaudeAuth,
  openClaudeInstall,
  refreshClaudeAuth,
  startClaudeSignIn,
  waitingText,
} from "../claude/signIn";
import { useApp } from "../frame/appStore";
import { useAction } from "../lib/hooks";
import { Button, Buttons } from "../ui/Button";
import { TextField } from "../ui/fields";
import { ErrorLine, Hint } from "../ui/notes";
import { useOverlay } from "../ui/overlays";
import { PanelRow } from "../ui/Panel";
import styles from "./settings.module.css";

const nameMaxLength = 40;

/** Cancels an account's sign-in, or starts one where it would help. */
function SignInButton({ auth, account }: { auth: ClaudeAuth; account: AccountRow }) {
  if (attemptOf(auth, account.id) === "waiting")
    return (
      <Button size="small" onClick={cancelClaudeSignIn}>
        Cancel
      </Button>
    );
  const signIn = account.isTerminal
    ? startClaudeSignIn
    : () => changeClaudeAuth(() => bridge.claudeAccountSignIn(account.id));
  return (
    !canAnswer(account) && (
      <Button size="small" onClick={signIn}>
        {account.outOfUsage ? "Sign in again" : "Sign in"}
      </Button>
    )
  );
}

/**
 * Where the help of a sign-in shows: with the terminal account alone it is the Summaries row's, so
 * that the address and a failure are not shown twice; with more accounts it is here.
 */
const hasHelpHere = (auth: ClaudeAuth) => accountsOf(auth).length > 1;

export function ClaudeAccounts({ auth }: { auth: ClaudeAuth }) {
  const signInError = useApp((state) => state.claudeAuthError);
  const adding = useAction();
  const accounts = accountsOf(auth);
  const add = () => bridge.addClaudeAccount().finally(() => refreshClaudeAuth(false));
  return (
    <div className={styles.accounts}>
      <h4>Accounts · summaries try them in this order</h4>
      <ol>
        {accounts.map((account) => (
          <Account key={account.id} auth={auth} account={account} />
        ))}
      </ol>
      <Buttons>
        <Button
          size="small"
          icon={Plus}
          disabled={adding.busy || auth.attempt === "waiting"}
          onClick={() => adding.run(add)}
        >
          Add a Claude account
        </Button>
      </Buttons>
      <ErrorLine>{adding.error || (hasHelpHere(auth) && signInError)}</ErrorLine>
      <Hint>
        Each account you add signs in in your browser and keeps its own sign-in; Pelko never sees a
        password or token. When one runs out of usage, the next writes your summaries, and sessions
        Pelko starts use the first that can answer.
      </Hint>
    </div>
  );
}

function Account({ auth, account }: { auth: ClaudeAuth; account: AccountRow }) {
  const { id, name, isTerminal } = account;
  const [newName, setNewName] = useState<string>();
  const [removing, setRemoving] = useState(false);
  const { busy, error, run } = useAction();
  const back = () => {
    setNewName(undefined);
    setRemoving(false);
  };
  const change = async (command: () => Promise<unknown>) =>
    (await run(() => command().finally(() => refreshClaudeAuth(false)))) && back();
  useOverlay(back, newName !== undefined || removing);

  const renameForm = newName !== undefined && (
    <form
      className={styles.account}
      onSubmit={(event) => {
        event.preventDefault();
        void change(() => bridge.renameClaudeAccount(id, newName.trim()));
      }}
    >
      <TextField
        autoFocus
        aria-label={`Name of ${name}`}
        maxLength={nameMaxLength}
        value={newName}
        onFocus={({ target }) => target.select()}
        onChange={({ target }) => setNewName(target.value)}
      />
      <Buttons>
        <Button size="small" variant="quiet" onClick={back}>
          Cancel
        </Button>
        <Button size="small" type="submit" disabled={!newName.trim() || busy}>
          Save
        </Button>
      </Buttons>
    </form>
  );
  const removeQuestion = removing && (
    <div key="removing" className={styles.account}>
      <p>Remove {name}? Pelko signs it out and forgets it.</p>
      <Buttons>
        <Button
          size="small"
          variant="danger"
          disabled={busy}
          onClick={() => change(() => bridge.removeClaudeAccount(id))}
        >
          {busy ? "Removing…" : "Remove"}
        </Button>
        <Button size="small" autoFocus disabled={busy} onClick={back}>
          Keep
        </Button>
      </Buttons>
    </div>
  );
  return (
    <li>
      {renameForm || removeQuestion || (
        <div className={styles.account}>
          <div>
            {name}
            <Hint>{accountStateText(auth, account)}</Hint>
            {isTerminal && (
              <Hint>
                Whichever account <code>claude</code> in your terminal is signed in to.
              </Hint>
            )}
          </div>
          <Buttons>
            <SignInButton auth={auth} account={account} />
            {!isTerminal && (
              <>
                <Button size="small" variant="quiet" onClick={() => setNewName(name)}>
                  Rename
                </Button>
                <Button size="small" variant="quiet" onClick={() => setRemoving(true)}>
                  Remove
                </Button>
              </>
            )}
          </Buttons>
        </div>
      )}
      {hasHelpHere(auth) && <SignInAddress auth={auth} accountId={id} />}
      {isTerminal && hasHelpHere(auth) && <TerminalFallback auth={auth} />}
      <ErrorLine>{error}</ErrorLine>
    </li>
  );
}

export function SummariesRow({ auth }: { auth: ClaudeAuth | null }) {
  const error = useApp((state) => state.claudeAuthError);
  if (!auth) return <PanelRow title="Summaries" note="…" />;
  const [account, ...others] = accountsOf(auth);
  if (!account || others.length > 0)
    return (
      <PanelRow
        title="Summaries"
        note={`${summaryText(auth)} Summaries are small Haiku calls. Your accounts are under Agents, in Claude Code.`}
      />
    );
  return (
    <PanelRow
      title="Summaries"
      note={
        <>
          {auth.attempt === "waiting" ? waitingText : summaryText(auth)}
          <br />
          Summaries are small Haiku calls on that account.
        </>
      }
      controls={
        auth.status === "missing" ? (
          <Button size="small" onClick={openClaudeInstall}>
            How to install
          </Button>
        ) : (
          <SignInButton auth={auth} account={account} />
        )
      }
    >
      <SignInAddress auth={auth} accountId={account.id} />
      <TerminalFallback auth={auth} />
      <ErrorLine>{error}</ErrorLine>
    </PanelRow>
  );
}
