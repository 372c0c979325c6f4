import { useLayoutEffect, useRef, useState } from "react";
import type { Card, FileRef } from "../../backend/records";
import { useApp, useSession } from "../../frame/appStore";
import { openPictures } from "../../frame/viewStore";
import { cx } from "../../lib/dom";
import { useClockNow } from "../../lib/hooks";
import { withQuery } from "../../lib/router";
import { elapsedText } from "../../lib/time";
import { MarkedText } from "../../message/MessageRenderer";
import { AttachmentStrip, picturesOf } from "../../message/pictures";
import { SetupCardHeader, SetupCardParts } from "../../setup/SetupCard";
import { Button, Kbd } from "../../ui/Button";
import { NoteField } from "../AnswerControls";
import { sendReply } from "../answering";
import { cutTitle, isCuttableTitle, isSetup, suggestionsOf } from "../cards";
import type { AnswerDraft } from "../draft";
import { choosePlan, pick } from "../editing";
import { useDeckLayout } from "../layout";
import { BriefParts } from "./BriefParts";
import styles from "./card.module.css";
import { CardHeader } from "./CardHeader";
import { FinishedParts } from "./FinishedParts";
import { CardBody, CardFooter, CardTitle, PelkoNote } from "./pieces";
import { OptionList, PermissionParts } from "./requestParts";
import { useCardFit } from "./useCardFit";

const titleRoom = { full: { lines: 3, length: 90 }, compact: { lines: 2, length: 60 } };

interface CardViewProps {
  card: Card;
  draft: AnswerDraft;
  isTop: boolean;
  dragging?: boolean;
}

/** The card as it was when `hold` began, so that a summary does not arrive under the user's hands. */
function useHeldSummary(card: Card, hold: boolean): Card {
  const [held, setHeld] = useState(card);
  if (!hold && held !== card) setHeld(card);
  return hold && held !== card
    ? { ...card, summary: held.summary, noSummary: held.noSummary, summarising: held.summarising }
    : card;
}

/** A long title of a finished card gives its end to the body when it takes too many lines. */
function useCutTitle(card: Card) {
  const room = titleRoom[useDeckLayout().compact ? "compact" : "full"];
  const ref = useRef<HTMLHeadingElement>(null);
  const [tooLong, setTooLong] = useState<string>();
  useLayoutEffect(() => {
    const title = ref.current;
    if (
      title &&
      isCuttableTitle(card) &&
      title.offsetHeight > (room.lines + 0.5) * parseFloat(getComputedStyle(title).lineHeight)
    )
      setTooLong(card.title);
  }, [card, room]);
  return { ref, ...cutTitle(card.title, tooLong === card.title ? room.length : Infinity) };
}

export function CardView({ card: latest, draft, isTop, dragging = false }: CardViewProps) {
  const { compact, openRoute } = useDeckLayout();
  const card = useHeldSummary(latest, dragging || draft.note !== "");
  const title = useCutTitle(card);
  const body = useRef<HTMLDivElement>(null);
  const [opened, setOpened] = useState(false);
  const isReport = card.kind === "finished" || card.kind === "brief";
  const fit = useCardFit(body, isReport && !opened, card === latest ? latest : latest.id);

  const pictures = card.origin ? [] : picturesOf(card);
  const openPicture = (picture: FileRef) => {
    if (compact)
      openRoute(
        withQuery("/", {
          pictures: card.id,
          file: picture.id,
          version: picture.version,
          name: picture.name,
        }),
      );
    else openPictures(pictures, picture);
  };
  return (
    <>
      {isSetup(card) ? <SetupCardHeader card={card} /> : <CardHeader card={card} />}
      <CardBody ref={body}>
        <CardTitle ref={title.ref} text={title.head} />
        {title.rest && <p>{title.rest}</p>}
        {!isReport && card.body && (
          <p className={cx(styles.prose, "select-text")}>
            <MarkedText text={card.body} />
          </p>
        )}
        <PelkoNote card={card} />
        {card.kind === "permission" && (
          <>
            <PermissionParts card={card} planEdits={draft.planEdits} onPlan={choosePlan} />
            <Waiting card={card} />
          </>
        )}
        {(card.kind === "question" || isSetup(card)) && (
          <OptionList card={card} {...draft} keyed onPick={pick} />
        )}
        {card.kind === "finished" && (
          <FinishedParts card={card} draft={draft} fit={fit} opened={opened} onOpen={setOpened} />
        )}
        {card.kind === "brief" && <BriefParts card={card} fit={fit} />}
        {isSetup(card) && <SetupCardParts card={card} />}
        <AttachmentStrip pictures={pictures} disabled={draft.dictating} onOpen={openPicture} />
      </CardBody>
      <Footer
        card={card}
        isTop={isTop}
        withNote={compact && isTop && card.allowNote && !isSetup(card)}
      />
    </>
  );
}

function Waiting({ card }: { card: Card }) {
  const branch = useSession(card.sessionId)?.branch;
  const now = useClockNow();
  return (
    <p className="sr-only">
      Waiting {elapsedText(card.createdAt, now)}
      {branch && `, ${branch}`}
    </p>
  );
}

function Footer({ card, isTop, withNote }: { card: Card; isTop: boolean; withNote: boolean }) {
  const busy = useApp((state) => state.busy);
  const suggestions = suggestionsOf(card);
  if (!suggestions && !withNote) return null;
  return (
    <CardFooter>
      {suggestions && (
        <div className={styles.suggestions} role="group" aria-label={suggestions.label}>
          {suggestions.lead && <span className="muted">{suggestions.lead}</span>}
          {suggestions.replies.map(({ key, text }) => (
            <Button
              key={key}
              title={text}
              disabled={busy || !isTop}
              onClick={() => void sendReply(text)}
            >
              <Kbd>{key}</Kbd>
              <span className="truncate">{text}</span>
            </Button>
          ))}
        </div>
      )}
      {withNote && <NoteField card={card} />}
    </CardFooter>
  );
}
