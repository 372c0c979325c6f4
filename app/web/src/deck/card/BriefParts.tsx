import { ArrowUpRight } from "lucide-react";
import { openCardLink } from "./opening";
import type { Card } from "../../backend/records";
import { Button, Buttons } from "../../ui/Button";
import { Hint } from "../../ui/notes";
import { useDeckLayout } from "../layout";
import styles from "./card.module.css";
import { CardMessage } from "./FinishedParts";
import { Needs, Points } from "./pieces";
import type { Fit } from "./useCardFit";

export function BriefParts({ card, fit }: { card: Card; fit: Fit }) {
  const { compact } = useDeckLayout();
  if (!card.routine) {
    return (
      <>
        <ul className={styles.briefRows}>
          {card.rows?.map(({ tone, label, hint, count }, at) => (
            <li key={at} data-tone={tone}>
              <div>
                {label}
                {hint && <Hint>{hint}</Hint>}
              </div>
              <b>{count}</b>
            </li>
          ))}
        </ul>
        <div className="muted">
          <CardMessage card={card} />
        </div>
      </>
    );
  }
  return (
    <>
      <CardMessage card={card} />
      <Points points={card.points?.slice(0, fit.pointLimit) ?? []} />
      <Needs needs={card.needs ?? []} />
      {!compact && card.links && card.links.length > 0 && (
        <Buttons>
          {card.links.map(({ id, label }) => (
            <Button key={id} onClick={() => void openCardLink(card.id, id)}>
              {label}
              <ArrowUpRight />
            </Button>
          ))}
        </Buttons>
      )}
    </>
  );
}
