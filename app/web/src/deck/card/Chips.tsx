import { ArrowUpRight, FileText, GitCommitHorizontal, Hash } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { openCardLink } from "./opening";
import type { Card, Chip } from "../../backend/records";
import { cx } from "../../lib/dom";
import { useResize } from "../../lib/hooks";
import styles from "./card.module.css";

const gapPx = 6;
const counterPx = 30;
const signs = {
  pr: Hash,
  issue: Hash,
  commit: GitCommitHorizontal,
  file: FileText,
  link: ArrowUpRight,
};

function fittingCount(widths: number[], room: number, needsCounter: boolean): number {
  let used = -gapPx;
  const ends = widths.map((width) => (used += gapPx + width));
  return !needsCounter && used <= room
    ? widths.length
    : ends.filter((end) => end + gapPx + counterPx <= room).length;
}

function ChipView({ chip, cardId }: { chip: Chip; cardId: string }) {
  const Sign = signs[chip.kind];
  const props = {
    className: cx(styles.chip, chip.kind === "commit" && styles.commit),
    title: chip.title,
    children: (
      <>
        <Sign />
        <span className="truncate">{chip.label}</span>
      </>
    ),
  };
  return chip.target ? (
    <button type="button" onClick={() => void openCardLink(cardId, chip.id)} {...props} />
  ) : (
    <span {...props} />
  );
}

/** One row of as many chips as fit, and a count of the others. */
export function Chips({ card }: { card: Card }) {
  return (
    card.chips &&
    card.chips.length > 0 && (
      <ChipRow cardId={card.id} chips={card.chips} beyond={card.moreChips ?? 0} />
    )
  );
}

function ChipRow({ cardId, chips, beyond }: { cardId: string; chips: Chip[]; beyond: number }) {
  const gauge = useRef<HTMLDivElement>(null);
  const [count, setCount] = useState(chips.length);
  const measure = () => {
    const { children, clientWidth } = gauge.current!;
    setCount(
      fittingCount(
        [...children].map((chip) => (chip as HTMLElement).offsetWidth),
        clientWidth,
        beyond > 0,
      ),
    );
  };
  useLayoutEffect(measure, [chips, beyond]);
  useResize(gauge, measure);

  const views = chips.map((chip) => <ChipView key={chip.id} chip={chip} cardId={cardId} />);
  const hidden = Math.max(chips.length - count, 0) + beyond;
  return (
    <div className={styles.chips}>
      <div ref={gauge} className={styles.gauge} inert>
        {views}
      </div>
      {views.slice(0, count)}
      {hidden > 0 && (
        <span className={styles.amount} title={`${hidden} more`}>
          +{hidden}
        </span>
      )}
    </div>
  );
}
