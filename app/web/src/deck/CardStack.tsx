import {
  AnimatePresence,
  motion,
  type MotionValue,
  useIsPresent,
  useMotionValue,
  useMotionValueEvent,
  useTransform,
} from "motion/react";
import { type CSSProperties, type ReactNode, useEffect, useRef, useState } from "react";
import type { Card } from "../backend/records";
import { AppStore, useApp } from "../frame/appStore";
import { clamp } from "../lib/data";
import { cx, isWithin } from "../lib/dom";
import { CardView } from "./card/CardView";
import styles from "./deck.module.css";
import { type AnswerDraft, freshDraft } from "./draft";
import { useDeckLayout } from "./layout";
import { flyOutMs, thresholdOfWidth } from "./swipe";
import { useCardDrag } from "./useCardDrag";

const tilt = { degrees: 5, limit: 1.5 };
const flyOutMarginPx = 120;
const rise = { type: "spring", stiffness: 560, damping: 40 } as const;

/** The next card's pose, from resting (0) to taking the top card's place (1). */
const waitingPose = (progress: number) => ({
  scale: 0.94 + 0.06 * progress,
  y: 18 * (1 - progress),
  opacity: 0.5 + 0.5 * progress,
});

/** The deck as a pile. `children` lie under it, and show once the last card has flown. */
export function CardStack({ deck, children }: { deck: Card[]; children?: ReactNode }) {
  const { compact } = useDeckLayout();
  const draft = useApp(({ ui }) => ui);
  const progress = useMotionValue(0);
  const [draggedId, setDraggedId] = useState<string>();
  const [top, next] = deck;
  const dragging = draggedId !== undefined && draggedId === top?.id;
  const edges = clamp(deck.length - (compact ? 3 : 2), 0, 2);
  return (
    <div className={cx(styles.stack, !next && styles.alone, !top && styles.bare)}>
      {[2, 1].map(
        (depth) =>
          depth <= edges && (
            <div
              key={depth}
              className={styles.edge}
              style={{ "--depth": depth } as CSSProperties}
            />
          ),
      )}
      {next && <NextCard card={next} progress={progress} revealed={dragging} />}
      {children}
      <AnimatePresence initial={false}>
        {top && (
          <TopCard
            key={top.id}
            card={top}
            draft={draft}
            progress={progress}
            dragging={dragging}
            onDragging={(on) => setDraggedId(on ? top.id : undefined)}
          />
        )}
      </AnimatePresence>
    </div>
  );
}

/** At rest only its lower edge shows, so its content is drawn only while the top card moves. */
function NextCard({
  card,
  progress,
  revealed,
}: {
  card: Card;
  progress: MotionValue<number>;
  revealed: boolean;
}) {
  const scale = useTransform(progress, (value) => waitingPose(value).scale);
  const y = useTransform(progress, (value) => waitingPose(value).y);
  const opacity = useTransform(progress, (value) => waitingPose(value).opacity);
  return (
    <div className={styles.behind} inert>
      <motion.div className={styles.backing} style={{ scale, y }}>
        <motion.div className={styles.card} style={{ opacity }}>
          {revealed && <CardView card={card} draft={freshDraft(card)} isTop={false} />}
        </motion.div>
      </motion.div>
    </div>
  );
}

interface TopCardProps {
  card: Card;
  draft: AnswerDraft;
  progress: MotionValue<number>;
  dragging: boolean;
  onDragging: (dragging: boolean) => void;
}

function TopCard({ card, draft, progress, dragging, onDragging }: TopCardProps) {
  const isTop = useIsPresent();
  const element = useRef<HTMLElement>(null);
  const x = useMotionValue(0);
  const drag = useCardDrag(element, x, onDragging);
  const [entrance] = useState(() => waitingPose(progress.get()));

  const pull = (offset: number) =>
    offset && offset / ((element.current?.offsetWidth ?? Infinity) * thresholdOfWidth);
  const rotate = useTransform(
    x,
    (offset) => clamp(pull(offset), -tilt.limit, tilt.limit) * tilt.degrees,
  );
  useMotionValueEvent(
    x,
    "change",
    (offset) => isTop && progress.set(Math.min(Math.abs(pull(offset)), 1)),
  );

  useEffect(() => {
    if (!isTop) return;
    progress.set(0);
    const focused = document.activeElement;
    if (focused === document.body || isWithin(focused, "[data-deck]"))
      element.current?.focus({ preventScroll: true });
  }, [isTop, progress]);

  const flyOut = () => {
    const { exit, exitVelocity } = AppStore.getState();
    const distance = (element.current?.offsetWidth ?? 0) + flyOutMarginPx;
    return {
      x: exit === "left" ? -distance : distance,
      opacity: 0,
      transition: { duration: flyOutMs(distance, exitVelocity) / 1000, ease: "easeOut" as const },
    };
  };
  return (
    <motion.article
      ref={element}
      className={cx(styles.card, isTop ? styles.top : styles.leaving)}
      aria-label={card.title}
      tabIndex={-1}
      inert={!isTop}
      data-top-card={isTop ? card.id : undefined}
      style={{ x, rotate }}
      variants={{ flyOut }}
      initial={entrance}
      animate={{ ...waitingPose(1), x: 0 }}
      exit="flyOut"
      transition={rise}
      {...drag}
    >
      <CardView card={card} draft={draft} isTop={isTop} dragging={dragging} />
    </motion.article>
  );
}
