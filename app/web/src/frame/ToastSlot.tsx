import { AnimatePresence, motion } from "motion/react";
import { NoticeStore, undoLatest } from "../chats/archive";
import { cx } from "../lib/dom";
import { Button } from "../ui/Button";
import { useApp } from "./appStore";
import styles from "./frame.module.css";
import { ViewStore } from "./viewStore";

const slide = {
  initial: { opacity: 0, y: 8 },
  animate: { opacity: 1, y: 0 },
  exit: { opacity: 0, transition: { duration: 0.1 } },
  transition: { type: "spring", stiffness: 500, damping: 36 },
} as const;

/** Shows the archive's notice, or else the deck's toast. */
export function ToastSlot({ placement }: { placement: "top" | "header" | "chat" | "switcher" }) {
  const toast = useApp((state) => state.toast);
  const notice = NoticeStore((state) => state.notice);
  const covered =
    ViewStore(({ switcher }) => switcher.open) && (placement === "top" || placement === "chat");
  // The deck's keys, Z among them, pause over a card that left while the user typed on it.
  const zPaused =
    useApp((state) => state.keysPaused) && (placement === "top" || placement === "header");
  // An Undo still on its way out takes back what it offered, never what came after.
  const shown = notice
    ? {
        id: notice.message,
        text: notice.message,
        project: undefined,
        noUndo: !notice.undo,
        undo: notice.undo,
      }
    : toast && { ...toast, undo: undoLatest };
  return (
    <div className={cx(styles.toastSlot, styles[placement])} role="status">
      <AnimatePresence>
        {shown && !covered && (
          <motion.div key={shown.id} className={styles.toast} data-hit-area {...slide}>
            <span className={shown.noUndo ? undefined : "truncate"}>{shown.text}</span>
            {shown.project && <code className="muted truncate">{shown.project}</code>}
            {!shown.noUndo && (
              <Button
                size="small"
                variant="quiet"
                hint={placement !== "switcher" && !zPaused && "Z"}
                onClick={shown.undo}
              >
                Undo
              </Button>
            )}
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
