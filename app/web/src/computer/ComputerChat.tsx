/** One chat of another computer. Mount it anew for each chat. */
import { useMemo, useState } from "react";
import type { FollowUpAction, RpcRequest, SessionSummary } from "../backend/records";
import { chatFolder, chatTitle, projectLabel, rowOfSession } from "../chats/rows";
import { Composer } from "../composer/Composer";
import { isQueueBusy } from "../composer/sending";
import { WorkingStatus } from "../composer/WorkingStatus";
import { Screen } from "../frame/AppBar";
import { useApp } from "../frame/appStore";
import { computerRoute } from "../frame/routes";
import { ToastSlot } from "../frame/ToastSlot";
import { useAction } from "../lib/hooks";
import { shortenHome } from "../lib/paths";
import { navigate } from "../lib/router";
import { dotted } from "../lib/words";
import { computerRpc } from "../peers/commands";
import { refreshPeer } from "../peers/polling";
import { ownSessions, remoteCard } from "../peers/projection";
import { ScrollKeeper } from "../thread/ScrollKeeper";
import threadStyles from "../thread/thread.module.css";
import { headerCache } from "../thread/threadCache";
import { StopButton } from "../thread/ThreadHeader";
import { requestCard, useUndoKey } from "../thread/ThreadScreen";
import { ThreadFooter, ThreadScroller } from "../thread/ThreadScroller";
import { useThread } from "../thread/useThread";
import { Button } from "../ui/Button";
import { AgentMark } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import styles from "./computer.module.css";
import { ComputerHeader, DeckProblem } from "./ComputerPage";
import type { ComputerState } from "./computerState";

function placeOf(row: SessionSummary): string {
  const folder = !row.project.trim() && shortenHome(chatFolder(row));
  return dotted(projectLabel(row), folder && `runs in ${folder}`);
}

export function ComputerChat({
  state,
  sessionId,
  cardId,
}: {
  state: ComputerState;
  sessionId: string;
  cardId: string | null;
}) {
  const { computer, deck, controllable } = state;
  const session = deck && ownSessions(computer, deck).find(({ id }) => id === sessionId);
  const cards = deck ? [...deck.deck, ...deck.skipped] : [];
  const asking = requestCard(cards, sessionId, cardId);
  const request = useMemo(() => asking && remoteCard(computer, asking), [computer, asking]);
  // Only a card that the deck holds can be answered in place.
  const inPlace = useApp(
    ({ app }) => controllable && Boolean(app?.deck.some(({ id }) => id === request?.id)),
  );
  const linked = inPlace
    ? undefined
    : (asking ?? cards.find((card) => card.sessionId === sessionId));

  const thread = useThread({ sessionId, computer }, session, request?.id);
  const [keeper] = useState(() => new ScrollKeeper(thread.key));
  const row = session ? rowOfSession(session) : headerCache.peek(thread.key);
  const action = useAction();
  useUndoKey();

  const refresh = () => {
    thread.refresh();
    void refreshPeer(computer.id);
  };
  const ask = (change: RpcRequest) =>
    action.run(() => computerRpc(computer, change).finally(refresh));
  const followUp = (change: FollowUpAction) =>
    ask({ method: "follow_up", sessionId, action: change });
  const resting = action.busy || !controllable;
  const working = session?.state === "working";
  return (
    <Screen
      bar={
        <ComputerHeader
          mark={<AgentMark agent={row?.agent} size={28} />}
          title={row ? chatTitle(row) : "Chat"}
          note={<span className="truncate">{dotted(row && placeOf(row), computer.name)}</span>}
          backTo={computer}
        >
          {working && session.canStop && (
            <StopButton
              disabled={resting || isQueueBusy(session.followUps)}
              onClick={() => ask({ method: "stop_session", sessionId })}
            />
          )}
        </ComputerHeader>
      }
    >
      <ToastSlot placement="chat" />
      <ThreadScroller
        thread={thread}
        keeper={keeper}
        state={session?.state}
        computerName={computer.name}
      >
        {session && <WorkingStatus session={session} disabled={resting} onAction={followUp} />}
        {!working && thread.ready && thread.items.length === 0 && (
          <Hint className={threadStyles.nothing}>No messages yet.</Hint>
        )}
      </ThreadScroller>
      <footer className={threadStyles.footer}>
        <ThreadFooter thread={thread} />
        <DeckProblem state={state} />
        <ErrorLine>{action.error}</ErrorLine>
        {linked && (
          <Button
            className={styles.viewCard}
            onClick={() => navigate(computerRoute(computer, "card", linked.id))}
          >
            <span className="truncate">View card · {linked.title}</span>
          </Button>
        )}
        {controllable && row ? (
          <Composer
            row={row}
            session={session}
            computer={computer}
            request={request}
            showsRequest={inPlace}
            actionRunning={action.busy}
            onSent={() => {
              keeper.jumpToLatest();
              refresh();
            }}
          />
        ) : (
          <Hint className={styles.readOnly}>
            {controllable
              ? "This chat can’t take a reply right now."
              : dotted(computer.name, !computer.online && "Offline", "Read only")}
          </Hint>
        )}
      </footer>
    </Screen>
  );
}
