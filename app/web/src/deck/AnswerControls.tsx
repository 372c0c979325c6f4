/** What stands under the card: its note, its two main buttons and its other buttons. */
import { ArrowLeft, ArrowUpRight, CornerDownLeft } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import type { Card } from "../backend/records";
import { nextSignInStep } from "../claude/signIn";
import { AppStore, useApp } from "../frame/appStore";
import { ComposerFrame, InputBox } from "../input/ComposerFrame";
import { MessageInput } from "../input/MessageInput";
import { withTranscript } from "../input/tokens";
import { cx } from "../lib/dom";
import { clockText, fieldValue, hourMs, minuteMs } from "../lib/time";
import { findPeer, PeerDecks } from "../peers/peerDecks";
import { notificationWaitText, setupCardIds } from "../setup/steps";
import { Button, type ButtonProps, Buttons, Kbd } from "../ui/Button";
import { TextField } from "../ui/fields";
import { StateDot } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import { MenuForm, MenuGroup, MenuItem, PopoverMenu, useCloseMenu } from "../ui/PopoverMenu";
import { main, secondary, skip } from "./answering";
import { hasActions, hasOptions, takesFiles } from "./cards";
import styles from "./deck.module.css";
import { noteFocused, setDictating, setFiles, setNote } from "./editing";
import { canPutOff, mainLabel, notePlaceholder, skipLabel } from "./labels";
import { useDeckLayout } from "./layout";
import { returnTimes } from "./returnTimes";

const swipeHintShowings = 3;
const shortLabels: Record<string, string> = { always: "Always allow", stop: "Deny and stop" };

export function NoteField({ card }: { card: Card }) {
  const { compact } = useDeckLayout();
  const { note, files, fileError, noteError, pending, dictating } = useApp(({ ui }) => ui);
  const busy = useApp((state) => state.busy);
  const computer = PeerDecks(
    (state) => card.origin && findPeer(card.origin.device, state)?.computer,
  );
  const field = useRef<HTMLTextAreaElement>(null);
  const errorId = useId();
  useEffect(() => {
    const stop = AppStore.subscribe(
      ({ noteFocus }, before) => noteFocus > before.noteFocus && field.current?.focus(),
    );
    return () => {
      stop();
      noteFocused(false);
    };
  }, []);

  const send = () => {
    // Enter in an empty field must never be what allows a command.
    const wouldAllow = card.kind === "permission" && !note.trim() && files.length === 0;
    if (!wouldAllow && !AppStore.getState().keysPaused) void main();
  };
  const error = fileError || (noteError ? "Write a note first. It is sent with your answer." : "");
  const input = (
    <MessageInput
      ref={field}
      sessionId={card.origin ? card.origin.sessionId : card.sessionId}
      computer={computer}
      value={note}
      readOnly={dictating}
      aria-label={compact ? "Reply to this agent" : "Note for the agent"}
      aria-invalid={Boolean(error)}
      aria-describedby={error ? errorId : undefined}
      placeholder={notePlaceholder(card, pending)}
      onChange={setNote}
      onSend={send}
      onFocus={() => noteFocused(true)}
      onBlur={() => noteFocused(false)}
    />
  );
  return (
    <div className={styles.note}>
      {takesFiles(card) ? (
        <ComposerFrame
          files={files}
          disabled={busy && files.length > 0}
          invalid={Boolean(error)}
          onFiles={setFiles}
          onDictating={setDictating}
          onTranscript={(text) => setNote(withTranscript(note, text))}
        >
          {input}
        </ComposerFrame>
      ) : (
        <InputBox invalid={Boolean(error)}>{input}</InputBox>
      )}
      <ErrorLine id={errorId}>{error}</ErrorLine>
    </div>
  );
}

export function ReturnTimeMenu({ onPutOff }: { onPutOff: (returnAt?: string) => unknown }) {
  const close = useCloseMenu();
  const [now] = useState(Date.now);
  const [picked, setPicked] = useState<string>();
  const [passed, setPassed] = useState(false);
  const pickedTime = new Date(picked ?? NaN).getTime();

  const putOff = (time: number) => {
    if (!(time > Date.now())) return setPassed(true);
    close();
    onPutOff(new Date(time).toISOString());
  };
  return (
    <>
      <MenuGroup heading="Bring it back">
        <MenuItem label="No set time" onSelect={() => onPutOff()} />
        {returnTimes(now).map(({ label, time }) => (
          <MenuItem
            key={label}
            label={label}
            aside={clockText(time)}
            staysOpen
            onSelect={() => putOff(time)}
          />
        ))}
        {picked === undefined && (
          <MenuItem
            label="Pick a time"
            staysOpen
            onSelect={() => setPicked(fieldValue(now + hourMs))}
          />
        )}
      </MenuGroup>
      {(picked !== undefined || passed) && (
        <MenuForm onSubmit={() => putOff(pickedTime)}>
          <TextField
            type="datetime-local"
            aria-label="Pick a time"
            autoFocus
            min={fieldValue(now + minuteMs)}
            value={picked ?? ""}
            onChange={({ target }) => {
              setPicked(target.value);
              setPassed(false);
            }}
          />
          <ErrorLine>{passed && "Choose a future time."}</ErrorLine>
          <Button type="submit" variant="primary" disabled={!(pickedTime > now)}>
            Set time
          </Button>
        </MenuForm>
      )}
    </>
  );
}

/** A pointer press leaves the focus on the card, so that Enter keeps its meaning. */
const keepsFocus: ButtonProps = { onMouseDown: (event) => event.preventDefault() };

export function AnswerBar({ card }: { card: Card }) {
  const { compact } = useDeckLayout();
  const ui = useApp((state) => state.ui);
  const intent = useApp((state) => state.intent);
  const auth = useApp((state) => state.claudeAuth);
  const signIn = card.id === setupCardIds.summaries ? nextSignInStep(auth) : undefined;
  const stepRuns = useApp((state) => state.setupStepRunning === card.id);
  const label = stepRuns ? notificationWaitText : (signIn?.label ?? mainLabel(card, ui));
  const size = compact ? "medium" : "large";

  const skipButton = (props: ButtonProps) => (
    <Button
      size={size}
      className={cx(styles.skip, intent === "skip" && styles.lit)}
      title={`${skipLabel(card)} (Left arrow)`}
      disabled={ui.dictating || ui.files.length > 0}
      {...keepsFocus}
      {...props}
    >
      <Kbd>
        <ArrowLeft />
      </Kbd>
      {skipLabel(card)}
    </Button>
  );
  return (
    <div className={styles.answerBar}>
      {canPutOff(card) ? (
        <PopoverMenu key={card.id} label="Later" width={248} side="above" trigger={skipButton}>
          <ReturnTimeMenu onPutOff={skip} />
        </PopoverMenu>
      ) : (
        skipButton({ onClick: () => void skip() })
      )}
      <Button
        size={size}
        variant="primary"
        className={cx(styles.main, intent === "primary" && styles.lit)}
        title={label}
        hint={<CornerDownLeft />}
        disabled={ui.dictating}
        aria-disabled={stepRuns || (signIn && !signIn.done && !signIn.run)}
        aria-busy={stepRuns}
        {...keepsFocus}
        onClick={() => void main(true)}
      >
        {stepRuns && <StateDot state="working" />}
        <span className="truncate">{label}</span>
        {signIn && !signIn.done && <ArrowUpRight />}
      </Button>
    </div>
  );
}

export function SecondaryRow({ card }: { card: Card }) {
  const pending = useApp(({ ui }) => ui.pending);
  const resting = useApp(({ ui }) => ui.dictating || ui.files.length > 0);
  const teaches = useApp(({ app }) => (app?.listHintsShown ?? 0) < swipeHintShowings);
  const noteIsTheReply = card.kind === "finished" && card.allowNote;
  const buttons = card.secondary?.filter(({ id }) => !(id === "reply" && noteIsTheReply));
  return (
    <Buttons align="center" className={styles.secondaryRow} inert={resting}>
      {buttons?.map(({ id, label, needsNote }) => (
        <Button
          key={id}
          size="small"
          variant={id === "session" ? "secondary" : "quiet"}
          className={cx(id === "session" && styles.pill)}
          title={label}
          aria-pressed={needsNote && pending === id}
          {...keepsFocus}
          onClick={() => void secondary(id)}
        >
          <span className="truncate">{shortLabels[id] ?? label}</span>
        </Button>
      ))}
      {teaches && (hasActions(card) || (card.kind === "finished" && hasOptions(card))) && (
        <Hint>Swiping right does the same</Hint>
      )}
    </Buttons>
  );
}
