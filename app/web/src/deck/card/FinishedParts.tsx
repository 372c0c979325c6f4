import { type ComponentProps, useCallback, useState } from "react";
import { openCardUrl } from "./opening";
import type { ActionItem, Card } from "../../backend/records";
import { MessageRenderer } from "../../message/MessageRenderer";
import { TextButton } from "../../ui/Button";
import { ChoiceGroup, ChoiceRow } from "../../ui/fields";
import { agentMeta, StateDot } from "../../ui/marks";
import { Hint } from "../../ui/notes";
import { asksSomething, hasActions, hasChoices } from "../cards";
import type { AnswerDraft } from "../draft";
import { pick } from "../editing";
import { useDeckLayout } from "../layout";
import styles from "./card.module.css";
import { Chips } from "./Chips";
import { Needs, Points } from "./pieces";
import { OptionList, RowKey } from "./requestParts";
import type { Fit } from "./useCardFit";

const summaryPoints = 3;
const shownStats = 3;

interface FinishedProps {
  card: Card;
  draft: AnswerDraft;
  fit: Fit;
  /** The user asked for all of it, so the card scrolls instead of fitting. */
  opened: boolean;
  onOpen: (opened: boolean) => void;
}

export function CardMessage({ card }: { card: Card }) {
  const openUrl = useCallback((url: string) => void openCardUrl(card.id, url), [card.id]);
  return (
    card.body && <MessageRenderer text={card.body} onOpenUrl={card.origin ? undefined : openUrl} />
  );
}

export function FinishedParts({ card, draft, fit, opened, onOpen }: FinishedProps) {
  const [showsMessage, setShowsMessage] = useState(false);
  const points =
    card.summary?.points.slice(
      0,
      Math.min(fit.pointLimit ?? summaryPoints, hasActions(card) ? 1 : summaryPoints),
    ) ?? [];
  const needs = card.summary?.needs ? [card.summary.needs] : [];
  const summarised =
    card.summary !== undefined && (points.length > 0 || needs.length > 0 || !asksSomething(card));
  const hiddenRows =
    fit.rowLimit === undefined
      ? 0
      : (card.actions?.length || card.options?.length || 0) - fit.rowLimit;
  const more =
    hiddenRows > 0 ? `+${hiddenRows} more` : fit.messageHeight !== undefined && "Show more";
  const author = `${card.agent ? agentMeta(card.agent).name : "The agent"}’s message`;
  const toggle = (open: boolean, withMessage = false) => {
    onOpen(open);
    setShowsMessage(withMessage);
  };

  return (
    <>
      {hasChoices(card) ? (
        <>
          <Points points={points} />
          <ChoiceList card={card} {...draft} keyed limit={fit.rowLimit} onPick={pick} />
        </>
      ) : summarised ? (
        <>
          <Points points={points} />
          {(needs.length > 0 || !asksSomething(card)) && <Needs needs={needs} />}
        </>
      ) : (
        card.body && (
          <div className={styles.message} style={{ maxHeight: fit.messageHeight }} data-fit-message>
            <CardMessage card={card} />
          </div>
        )
      )}
      {showsMessage && (
        <section className={styles.original} aria-label={author}>
          <Hint>{author}</Hint>
          <CardMessage card={card} />
        </section>
      )}
      {(opened || more) && (
        <Hint>
          <TextButton aria-expanded={opened} onClick={() => toggle(!opened)}>
            {opened ? "Show less" : more}
          </TextButton>
        </Hint>
      )}
      {fit.showsChips && <Chips card={card} />}
      {!hasChoices(card) && (
        <>
          <Stats card={card} />
          <NoSummary card={card} />
        </>
      )}
      {!card.sessionId && card.summary && card.body && !showsMessage && fit.showsMessageLink && (
        <Hint>
          Summary by Pelko ·{" "}
          <TextButton onClick={() => toggle(true, true)}>Show {author}</TextButton>
        </Hint>
      )}
    </>
  );
}

/** A card's actions, or else its options. */
export function ChoiceList(props: ComponentProps<typeof OptionList>) {
  const { card, picked, keyed, disabled, limit, onPick } = props;
  if (!card.actions?.length) return <OptionList {...props} />;
  const noteOf = ({ why, detail }: ActionItem) =>
    why ? <span className={styles.caution}>{why}</span> : detail;
  return (
    <ChoiceGroup label="Pick any" multi>
      {card.actions.slice(0, limit).map((action, at) => (
        <ChoiceRow
          key={action.id}
          data-fit-row
          multi
          label={action.label}
          note={noteOf(action)}
          picked={picked.includes(action.id)}
          disabled={disabled}
          aside={
            <>
              {action.amount && <span className={styles.amount}>{action.amount}</span>}
              {keyed && <RowKey index={at} />}
            </>
          }
          onMouseDown={(event) => keyed && event.preventDefault()}
          onClick={() => onPick(action.id)}
        />
      ))}
    </ChoiceGroup>
  );
}

function Stats({ card }: { card: Card }) {
  if (!card.stats?.length) return null;
  return (
    <ul className={styles.stats}>
      {card.stats.slice(0, shownStats).map(({ value, label }, at) => (
        <li key={at}>
          <b>{value}</b> {label}
        </li>
      ))}
    </ul>
  );
}

function NoSummary({ card: { noSummary, summarising, origin } }: { card: Card }) {
  const { openRoute } = useDeckLayout();
  if (summarising)
    return (
      <Hint className={styles.signed} role="status">
        <b>Pelko</b> Summarising… <StateDot state="working" size={10} />
      </Hint>
    );
  if (!noSummary) return null;
  return (
    <Hint className={styles.signed}>
      <b>Pelko</b> {noSummary.reason}{" "}
      {noSummary.linkLabel && !origin && (
        <TextButton onClick={() => openRoute("/summaries")}>{noSummary.linkLabel}</TextButton>
      )}
    </Hint>
  );
}
