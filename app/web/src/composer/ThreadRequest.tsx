import { type KeyboardEvent, type Ref, useId, useState } from "react";
import type { Card } from "../backend/records";
import { answerThread } from "../deck/answering";
import { OptionList, PermissionParts } from "../deck/card/requestParts";
import { freshDraft, withPick } from "../deck/draft";
import { mainLabel, skipLabel } from "../deck/labels";
import { useApp } from "../frame/appStore";
import { hasCommandKey, swallow } from "../lib/dom";
import { useAction } from "../lib/hooks";
import { MarkedText } from "../message/MessageRenderer";
import { Button, Buttons } from "../ui/Button";
import { StateDot, Tag } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import styles from "./composer.module.css";

/** The panel takes focus from under the user's typing, and the rest of that typing must do nothing. */
function swallowStrayTyping(event: KeyboardEvent): void {
  const isTyped = event.key.length === 1 || event.key === "Enter" || event.key === "Backspace";
  if (event.target === event.currentTarget && isTyped && !hasCommandKey(event)) swallow(event);
}

/** A permission or question, answered without leaving its chat. Mount it anew for each card. */
export function ThreadRequest({
  card,
  disabled,
  ref,
  onAnswered,
}: {
  card: Card;
  disabled: boolean;
  ref: Ref<HTMLElement>;
  onAnswered: () => void;
}) {
  const titleId = useId();
  const [draft, setDraft] = useState(() => freshDraft(card));
  const resting = useApp((state) => state.busy) || disabled;
  const { error, run } = useAction();
  const { picked, planEdits } = draft;
  const isPermission = card.kind === "permission";

  const answer = (action: string) =>
    run(async () => {
      if ((await answerThread(card, action, picked)) !== "sent")
        throw new Error("This request changed. Check the latest card before trying again.");
      onAnswered();
    });
  return (
    <section
      ref={ref}
      className={styles.request}
      aria-label={isPermission ? "Permission" : "Question"}
      aria-describedby={titleId}
      tabIndex={-1}
      onKeyDown={swallowStrayTyping}
      onPaste={(event) => event.stopPropagation()}
    >
      <div className={styles.asked}>
        <header>
          <StateDot state="needs_you" />
          <h2 id={titleId}>
            <MarkedText text={card.title} />
          </h2>
          {card.primary.risky && <Tag tone="danger">Risky command</Tag>}
        </header>
        {card.body && (
          <Hint className="select-text">
            <MarkedText text={card.body} />
          </Hint>
        )}
        <PermissionParts
          card={card}
          planEdits={planEdits}
          disabled={resting}
          onPlan={(edits) => setDraft({ ...draft, planEdits: edits })}
        />
        {!isPermission && (
          <OptionList
            card={card}
            {...draft}
            disabled={resting}
            onPick={(id) =>
              setDraft({ ...draft, picked: withPick(card, picked, id), lastChoice: id })
            }
          />
        )}
      </div>
      <ErrorLine>{error}</ErrorLine>
      <Buttons align="end">
        {isPermission && (
          <Button disabled={resting} onClick={() => answer("deny")}>
            {skipLabel(card)}
          </Button>
        )}
        <Button
          variant="primary"
          disabled={resting || (!isPermission && picked.length === 0)}
          onClick={() => answer(card.planApproval && planEdits ? "approve_edits" : "primary")}
        >
          <span className="truncate">
            {isPermission
              ? card.primary.label
              : picked.length > 0
                ? mainLabel(card, draft)
                : "Send"}
          </span>
        </Button>
      </Buttons>
    </section>
  );
}
