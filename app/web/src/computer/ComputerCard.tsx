/** One card of another computer, whole, with every way of answering it. */
import { useRef, useState } from "react";
import type { Card } from "../backend/records";
import { editDraft, useDraft } from "../composer/drafts";
import { ReturnTimeMenu } from "../deck/AnswerControls";
import { ChoiceList } from "../deck/card/FinishedParts";
import { CardHead, Needs, PelkoNote, Points, Prose, StillCard } from "../deck/card/pieces";
import { PermissionParts } from "../deck/card/requestParts";
import { isOmitField, isRequest } from "../deck/cards";
import { type AnswerDraft, freshDraft, withPick } from "../deck/draft";
import { canPutOff, mainLabel, skipLabel } from "../deck/labels";
import { computerRoute } from "../frame/routes";
import { InputBox } from "../input/ComposerFrame";
import { MessageInput } from "../input/MessageInput";
import { currentRoute, navigate } from "../lib/router";
import { capitalised } from "../lib/words";
import { MarkedText, MessageRenderer } from "../message/MessageRenderer";
import { isUnconfirmed } from "../peers/commands";
import { cardInOurWords, isAnswerableHere, isPhoneTest } from "../peers/peerDecks";
import { remoteAnswerOf } from "../peers/remoteAnswers";
import { StepButtons } from "../setup/SetupCard";
import { Button, Buttons } from "../ui/Button";
import { AgentMark, Tag } from "../ui/marks";
import { ErrorLine, Hint, Placeholder } from "../ui/notes";
import { PopoverMenu } from "../ui/PopoverMenu";
import {
  attemptKey,
  forgetFailure,
  otherButtons,
  noteKey,
  sendAnswer,
  takesNote,
} from "./cardAnswers";
import styles from "./computer.module.css";
import type { ComputerState } from "./computerState";

export function ComputerCard({ state, cardId }: { state: ComputerState; cardId: string }) {
  const { computer, deck } = state;
  const card = deck && [...deck.deck, ...deck.skipped].find(({ id }) => id === cardId);
  if (card) return <OpenCard key={card.revision} state={state} card={card} />;
  const waitsForDeck = computer.online
    ? "Checking…"
    : "Reconnect to this computer before continuing.";
  return (
    <Placeholder role="status">
      {deck ? "This card is no longer waiting." : waitsForDeck}
    </Placeholder>
  );
}

function OpenCard({ state, card: asSent }: { state: ComputerState; card: Card }) {
  const { computer } = state;
  // What is answered is the card as it came; what is shown, in this computer's words.
  const card = cardInOurWords(asSent);
  const [choices, setChoices] = useState(() => freshDraft(card));
  const typed = useDraft(noteKey(computer, card)).text;
  // What was typed while the card took a note is kept, but not sent with an answer that takes none.
  const note = takesNote(card) ? typed : "";
  const { sending } = useDraft(attemptKey(computer, card));
  const picked = note.trim()
    ? choices.picked.filter((id) => !isOmitField(card, id))
    : choices.picked;
  const draft = { ...choices, picked, note };
  const choose = (changes: Partial<AnswerDraft>) => {
    forgetFailure(computer, card);
    setChoices({ ...choices, ...changes });
  };
  const needs = card.needs ?? [];

  const head = (
    <CardHead
      mark={<AgentMark agent={card.agent} size={32} />}
      name={card.project || card.sessionTitle || capitalised(card.kind)}
    >
      {card.primary.risky && <Tag tone="danger">Risky command</Tag>}
      {card.sessionId && (
        <Button
          size="small"
          variant="quiet"
          onClick={() => navigate(computerRoute(computer, "thread", card.sessionId, card.id))}
        >
          View chat ›
        </Button>
      )}
    </CardHead>
  );
  return (
    <div className={styles.stack}>
      <StillCard head={head} title={card.title}>
        {card.body &&
          (isRequest(card) ? (
            <Prose>
              <MarkedText text={card.body} />
            </Prose>
          ) : (
            <MessageRenderer text={card.body} />
          ))}
        <Points points={card.points ?? []} />
        {needs.length > 0 && <Needs needs={needs} />}
        <PermissionParts
          card={card}
          planEdits={draft.planEdits}
          disabled={sending}
          onPlan={(planEdits) => choose({ planEdits })}
        />
        <PelkoNote card={card} />
        {isPhoneTest(card) ? (
          <Hint>Open this card on your phone to finish the test.</Hint>
        ) : (
          <ChoiceList
            card={card}
            {...draft}
            disabled={sending}
            onPick={(id) => choose({ picked: withPick(card, picked, id), lastChoice: id })}
          />
        )}
      </StillCard>
      {!isPhoneTest(card) && <Answering state={state} card={asSent} draft={draft} />}
    </div>
  );
}

function Answering({
  state: { computer, controllable },
  card,
  draft,
}: {
  state: ComputerState;
  card: Card;
  draft: AnswerDraft;
}) {
  const field = useRef<HTMLTextAreaElement>(null);
  const { sending, error } = useDraft(attemptKey(computer, card));
  const { picked, note, planEdits } = draft;
  const hasNote = note.trim() !== "";
  const answerable = isAnswerableHere(card, computer.id);
  const accepts = (action: string) =>
    controllable &&
    answerable &&
    !sending &&
    !isUnconfirmed(error) &&
    remoteAnswerOf(card, { action, picked, note }) !== undefined;

  const send = async (action: string, returnAt?: string) => {
    const route = currentRoute();
    const sent =
      accepts(action) && (await sendAnswer(computer, card, { action, picked, note, returnAt }));
    if (sent && currentRoute() === route) navigate(computerRoute(computer));
  };
  const sends = (action: string) => ({
    disabled: !accepts(action),
    onClick: () => void send(action),
  });
  const setNote = (text: string) => {
    forgetFailure(computer, card);
    editDraft(noteKey(computer, card), { text });
  };

  const label = mainLabel(card, draft);
  const suggestions = (card.replies?.length ? card.replies : card.next) ?? [];
  return (
    <>
      {takesNote(card) && suggestions.length > 0 && (
        <Buttons role="group" aria-label="Suggested replies">
          {suggestions.map((text) => (
            <Button
              key={text}
              title={text}
              disabled={sending}
              onClick={() => {
                setNote(text);
                field.current?.focus();
              }}
            >
              <span className="truncate">{text}</span>
            </Button>
          ))}
        </Buttons>
      )}
      {takesNote(card) && (
        <InputBox>
          <MessageInput
            ref={field}
            sessionId={card.sessionId}
            computer={computer}
            aria-label="Reply"
            placeholder={
              card.kind === "permission" ? "Explain why this should be denied…" : "Write a reply…"
            }
            value={note}
            readOnly={sending}
            onChange={setNote}
            // Enter in an empty field must never be what allows a command.
            onSend={() => hasNote && void send("primary")}
          />
        </InputBox>
      )}
      <ErrorLine>{error}</ErrorLine>
      {!answerable && <Hint>Review the card on its original computer.</Hint>}
      <StepButtons>
        {canPutOff(card) ? (
          <PopoverMenu
            label="Later"
            width={248}
            side="above"
            trigger={(props) => (
              <Button size="large" disabled={!accepts("skip")} {...props}>
                Later
              </Button>
            )}
          >
            <ReturnTimeMenu onPutOff={(returnAt) => send("skip", returnAt)} />
          </PopoverMenu>
        ) : (
          <Button size="large" {...sends("skip")}>
            {skipLabel(card)}
          </Button>
        )}
        <Button
          size="large"
          variant="primary"
          {...sends(card.planApproval && planEdits && !hasNote ? "approve_edits" : "primary")}
        >
          <span className="truncate">{sending ? "Sending…" : label}</span>
        </Button>
      </StepButtons>
      <Buttons align="center">
        {otherButtons(card, label).map(({ id, label }) => (
          <Button key={id} size="small" variant="quiet" title={label} {...sends(id)}>
            <span className="truncate">{label}</span>
          </Button>
        ))}
      </Buttons>
    </>
  );
}
