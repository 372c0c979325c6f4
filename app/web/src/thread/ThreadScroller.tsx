import { ArrowDown } from "lucide-react";
import { type MouseEvent, type ReactNode, useLayoutEffect, useRef } from "react";
import { useStore } from "zustand";
import type { SessionState } from "../backend/records";
import { cx, isWithin } from "../lib/dom";
import { useResize } from "../lib/hooks";
import { localTimeText } from "../lib/time";
import { Button, TextButton } from "../ui/Button";
import { StateDot } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import { Items } from "./items";
import type { ScrollKeeper } from "./ScrollKeeper";
import styles from "./thread.module.css";
import type { Thread } from "./useThread";

const loadOlderWithinPx = 320;

interface ThreadScrollerProps {
  thread: Thread;
  keeper: ScrollKeeper;
  /**
   * While the chat works or needs the user its last task list is under way; while it needs the
   * user, so is what it was about to do.
   */
  state: SessionState | undefined;
  /** Set for a chat of another computer. */
  computerName?: string;
  /** Shown after the last item. */
  children?: ReactNode;
}

export function ThreadScroller({
  thread,
  keeper,
  state,
  computerName,
  children,
}: ThreadScrollerProps) {
  const { items, before, ready, settled, loadingOlder, error, olderError, loadOlder } = thread;
  const viewport = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const mode = useStore(keeper.store);

  useLayoutEffect(() => keeper.attach(viewport.current!, list.current!), [keeper]);
  useLayoutEffect(
    () =>
      keeper.show(items, { before, ready, settled, loadingOlder, error, olderError, loadOlder }),
    [keeper, items, before, ready, settled, loadingOlder, error, olderError, loadOlder],
  );
  useResize(viewport, () => keeper.reflow());
  useResize(content, () => keeper.reflow());

  const offersOlder = before !== undefined && ready && !olderError;
  const onScroll = () =>
    keeper.scrolled() &&
    offersOlder &&
    viewport.current!.scrollTop < loadOlderWithinPx &&
    loadOlder();
  const holdOnUnfold = ({ target }: MouseEvent) =>
    isWithin(target, "summary, [aria-expanded]:not([aria-haspopup])") && keeper.hold();
  const jump = () => {
    keeper.jumpToLatest();
    viewport.current?.focus();
  };
  const active = state === "working" || state === "needs_you";
  const lastOfTurn = active
    ? items.findLast((item) => item.tasks || item.role === "user")
    : undefined;
  const gaps = new Map(
    thread.segments.slice(1).map((segment) => [
      segment.items[0],
      segment.before && (
        <div className={styles.earlier}>
          <Button
            size="small"
            disabled={!ready || loadingOlder}
            onClick={() => thread.readEarlier(segment)}
          >
            Load missing messages
          </Button>
        </div>
      ),
    ]),
  );
  return (
    <div className={styles.scroller}>
      <div
        ref={viewport}
        className={cx(styles.viewport, mode === "restoring" && styles.restoring)}
        role="region"
        aria-label="Conversation"
        tabIndex={0}
        onScroll={onScroll}
        onClickCapture={holdOnUnfold}
      >
        <div ref={content} className={styles.content}>
          {(loadingOlder || offersOlder) && (
            <div className={styles.earlier}>
              {loadingOlder ? (
                <Hint className={styles.status} role="status">
                  <StateDot state="working" /> Loading earlier messages
                </Hint>
              ) : (
                <Button size="small" variant="quiet" onClick={loadOlder}>
                  {computerName ? "Earlier messages" : "Load earlier messages"}
                </Button>
              )}
            </div>
          )}
          <div ref={list}>
            <Items
              items={items}
              activeList={lastOfTurn?.tasks && lastOfTurn}
              waiting={state === "needs_you"}
              computerName={computerName}
              gaps={gaps}
            />
          </div>
          {children}
        </div>
      </div>
      {mode === "restoring" && (
        <button type="button" className={styles.restoringNote} onClick={jump}>
          Loading earlier messages… <u>Show latest</u>
        </button>
      )}
      {(mode === "away" || mode === "reply") && (
        <Button
          className={styles.jump}
          icon={ArrowDown}
          aria-label={mode === "reply" ? "Jump to latest, new reply" : "Jump to latest"}
          title="Jump to latest"
          onClick={jump}
        >
          {mode === "reply" && "New reply"}
        </Button>
      )}
      <span className="sr-only" role="status">
        {mode === "reply" && "New reply"}
      </span>
    </div>
  );
}

/** Says why the conversation may be behind. Nothing while all is well. */
export function ThreadFooter({ thread }: { thread: Thread }) {
  const { error, olderError, fetchedAt, slow, offline, items } = thread;
  const updated = fetchedAt !== undefined && ` Last updated ${localTimeText(fetchedAt)}.`;
  if (error || olderError)
    return (
      <ErrorLine>
        {error ?? olderError}
        {updated} <TextButton onClick={error ? thread.refresh : thread.loadOlder}>Retry</TextButton>
      </ErrorLine>
    );
  if (slow) return <Hint role="status">{items.length > 0 ? "Updating…" : "Loading chat…"}</Hint>;
  return offline && updated && <Hint>{updated}</Hint>;
}
