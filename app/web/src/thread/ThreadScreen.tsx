import { useEffect, useMemo, useState } from "react";
import { bridge } from "../backend/bridge";
import type { Card, FollowUpAction, Link, Session } from "../backend/records";
import { undoLatest } from "../chats/archive";
import { rowOfSession } from "../chats/rows";
import { ScreenHeader } from "../chats/SidebarLayout";
import { Composer } from "../composer/Composer";
import { isQueueBusy, takesMessages } from "../composer/sending";
import { WorkingLine, WorkingStatus } from "../composer/WorkingStatus";
import { isRequest } from "../deck/cards";
import { Screen } from "../frame/AppBar";
import { useApp } from "../frame/appStore";
import { ToastSlot } from "../frame/ToastSlot";
import { hasModifier, isTyping, isWithin } from "../lib/dom";
import { useAction, useLoaded, useWindowEvent } from "../lib/hooks";
import { navigate } from "../lib/router";
import { TextButton } from "../ui/Button";
import { ErrorLine, Hint } from "../ui/notes";
import { isOverlayOpen, useScreenEscape } from "../ui/overlays";
import { forgetThread } from "./prefetch";
import { ScrollKeeper } from "./ScrollKeeper";
import styles from "./thread.module.css";
import { headerCache, seedHeader, threadKey } from "./threadCache";
import { ThreadHeader } from "./ThreadHeader";
import { ThreadFooter, ThreadScroller } from "./ThreadScroller";
import { useThread } from "./useThread";

/** The request to answer in a chat: the one that led here, else the one that holds the agent up. */
export function requestCard(
  deck: Card[],
  sessionId: string,
  cardId: string | null,
): Card | undefined {
  const requests = deck.filter((card) => card.sessionId === sessionId && isRequest(card));
  return (
    requests.find(({ id }) => id === cardId) ??
    requests.find((card) => card.kind === "permission" || !card.nonBlocking) ??
    requests[0]
  );
}

/** The chat's row: from the snapshot while it is live, else from the back end, else from memory. */
function useChatRow(sessionId: string, session: Session | undefined) {
  const key = threadKey({ sessionId });
  const revision = useApp(({ app }) => app?.historyRevision);
  const stored = useLoaded(session ? null : () => bridge.getSession(sessionId), [revision]);
  const known = useMemo(
    () => (session ? rowOfSession(session) : stored.data),
    [session, stored.data],
  );
  useEffect(() => {
    if (known) seedHeader(known);
    if (known === null) forgetThread(key);
  }, [known, key]);
  return {
    row: known ?? headerCache.peek(key),
    known,
    stored,
    failed: !session && stored.error !== undefined,
  };
}

export function useUndoKey(): void {
  useWindowEvent("keydown", (event) => {
    const { key, repeat, target, isComposing, defaultPrevented } = event;
    if (
      key.toLowerCase() !== "z" ||
      repeat ||
      isComposing ||
      defaultPrevented ||
      hasModifier(event)
    )
      return;
    if (!isTyping(target) && !isWithin(target, "#sidebar") && !isOverlayOpen()) void undoLatest();
  });
}

/** One chat of this computer. Mount it anew for each chat. */
export function ThreadScreen({ sessionId, cardId }: { sessionId: string; cardId: string | null }) {
  // Another computer's chats have ids of their own, and a screen of their own.
  const session = useApp(({ app }) =>
    app?.sessions.find(({ id, origin }) => id === sessionId && !origin),
  );
  const request = useApp(({ app }) => requestCard(app?.deck ?? [], sessionId, cardId));
  const { row, known, stored, failed } = useChatRow(sessionId, session);
  const thread = useThread({ sessionId }, session, request?.id);
  const [keeper] = useState(() => new ScrollKeeper(thread.key));
  const action = useAction();
  useScreenEscape(() => navigate("/"));
  useUndoKey();

  if (known === null)
    return (
      <Screen bar={<ScreenHeader />}>
        <Hint className={styles.nothing}>This session has gone.</Hint>
      </Screen>
    );

  const openLink = (link: Link) =>
    void action.run(() => bridge.openSessionLink(sessionId, link.id));
  const pin =
    known &&
    (() =>
      action.run(async () => {
        await bridge.setPinned(sessionId, !known.pinned);
        if (!session) stored.set({ ...known, pinned: !known.pinned });
      }));
  const followUp = (change: FollowUpAction) =>
    action.run(() => bridge.followUp(sessionId, change).then(thread.refresh));
  const stop =
    session?.state === "working" && session.canStop
      ? {
          disabled: action.busy || isQueueBusy(session.followUps),
          run: () => action.run(() => bridge.stopSession(sessionId).then(thread.refresh)),
        }
      : undefined;
  const afterSend = () => {
    keeper.jumpToLatest();
    thread.refresh();
  };

  const working = row?.state === "working";
  const agentLink = thread.links.find(({ id }) => id === "agent");
  // A composer that cannot send offers the agent's own application itself.
  const headerOffersAgent =
    agentLink && row && (request !== undefined || takesMessages(row, session));
  const links = [
    ...(headerOffersAgent ? [agentLink] : []),
    ...thread.links.filter((link) => link !== agentLink),
  ];
  const isEmpty =
    !working && thread.ready && thread.items.length === 0 && !session?.followUps?.items.length;
  return (
    <Screen
      bar={
        row ? (
          <ThreadHeader row={row} links={links} onOpenLink={openLink} onPin={pin} stop={stop} />
        ) : (
          <ScreenHeader />
        )
      }
    >
      <ToastSlot placement="chat" />
      {/* Until the chat is known, only the footer says how reading it goes. */}
      {row ? (
        <ThreadScroller thread={thread} keeper={keeper} state={row.state}>
          {session ? (
            <WorkingStatus session={session} disabled={action.busy} onAction={followUp} />
          ) : (
            working && <WorkingLine agent={row.agent} since={row.lastActive} />
          )}
          {isEmpty && (
            <Hint className={styles.nothing}>
              Nothing to show yet. Its messages appear here as it works.
            </Hint>
          )}
        </ThreadScroller>
      ) : (
        <div className={styles.scroller} />
      )}
      <footer className={styles.footer}>
        <ThreadFooter thread={thread} />
        {failed && (
          <ErrorLine>
            Couldn’t check this chat. <TextButton onClick={() => stored.reload()}>Retry</TextButton>
          </ErrorLine>
        )}
        <ErrorLine>{action.error}</ErrorLine>
        {known && (
          <Composer
            row={known}
            session={session}
            request={request}
            agentLink={agentLink}
            actionRunning={action.busy}
            onOpenLink={openLink}
            onSent={afterSend}
          />
        )}
      </footer>
    </Screen>
  );
}
