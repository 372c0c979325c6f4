import { ArrowUp } from "lucide-react";
import { type FormEvent, type KeyboardEvent, type ReactNode, useId, useRef, useState } from "react";
import { InputBox, InputControls } from "../input/ComposerFrame";
import { GrowingText } from "../input/MessageInput";
import { hasCommandKey } from "../lib/dom";
import { keysText } from "../lib/keys";
import { Button, Buttons, IconButton } from "../ui/Button";
import { ErrorLine, Hint } from "../ui/notes";
import { AgentPicker, type AgentPickerProps } from "./AgentPicker";
import styles from "./launcher.module.css";

interface LauncherFormProps {
  message: string;
  picker: AgentPickerProps;
  /** The row under the message: where and when. */
  controls: ReactNode;
  /** Present when the form saves a routine instead of starting a chat. */
  routinePanel?: ReactNode;
  editedName?: string;
  /** The other computer that the chat starts on. */
  computerName?: string;
  busy: boolean;
  blocked: boolean;
  error?: ReactNode;
  onMessage: (message: string) => void;
  onSubmit: () => void;
}

export function LauncherForm({
  message,
  picker,
  controls,
  routinePanel,
  editedName,
  computerName,
  busy,
  blocked,
  error,
  onMessage,
  onSubmit,
}: LauncherFormProps) {
  const field = useRef<HTMLTextAreaElement>(null);
  const lineId = useId();
  const [tried, setTried] = useState(false);
  const isEmpty = message.trim() === "";
  const invalid = tried && isEmpty;
  const { unavailable, choice } = picker.selection;

  const submit = (event: FormEvent | KeyboardEvent) => {
    event.preventDefault();
    if (busy) return;
    setTried(isEmpty);
    if (isEmpty) field.current?.focus();
    else if (!blocked) onSubmit();
  };

  const label = routinePanel
    ? busy
      ? "Saving…"
      : editedName === undefined
        ? "Save routine"
        : "Save changes"
    : busy
      ? "Starting…"
      : computerName
        ? `Start on ${computerName}`
        : "Start the agent";
  const button = {
    variant: "primary",
    title: `${label} (${keysText("Control+Enter")})`,
    disabled: blocked || busy,
    "aria-disabled": isEmpty,
    onClick: submit,
  } as const;
  const problem =
    error ||
    (unavailable &&
      `${choice.model} is unavailable. Wait for it to return or choose another model.`) ||
    (invalid && "Say what it should do first.");
  return (
    <div
      className={styles.form}
      onKeyDown={(event) => event.key === "Enter" && hasCommandKey(event) && submit(event)}
    >
      <h1>{editedName === undefined ? "What should it do?" : `Edit ${editedName}`}</h1>
      <InputBox stacked invalid={invalid}>
        <GrowingText
          ref={field}
          className={styles.message}
          autoFocus
          aria-label="First message for the new chat"
          aria-invalid={invalid}
          aria-describedby={lineId}
          placeholder="Describe the task."
          value={message}
          readOnly={busy}
          onChange={onMessage}
          onKeyDown={(event) => {
            // Return sends, as in a chat; Shift+Return breaks the line. With Control, the form's
            // own keys send.
            const { key, shiftKey, altKey, repeat, nativeEvent } = event;
            if (key !== "Enter" || shiftKey || altKey || hasCommandKey(event)) return;
            if (nativeEvent.isComposing) return;
            if (repeat) event.preventDefault();
            else submit(event);
          }}
        />
        <InputControls start={<AgentPicker {...picker} />}>
          {routinePanel ? (
            <Button className={styles.submit} {...button}>
              {label}
            </Button>
          ) : (
            <IconButton className={styles.submit} icon={ArrowUp} label={label} {...button} />
          )}
        </InputControls>
      </InputBox>
      <Buttons className={styles.controls}>{controls}</Buttons>
      {routinePanel}
      <div id={lineId} className={styles.line}>
        {problem ? (
          <ErrorLine>{problem}</ErrorLine>
        ) : (
          <Hint>
            {routinePanel
              ? "Each run ends as a card in the deck."
              : "You’ll get a card when it needs you."}
          </Hint>
        )}
      </div>
    </div>
  );
}
