import { Mic, Paperclip, Square, X } from "lucide-react";
import { type ReactNode, useRef, useState } from "react";
import { can } from "../backend/shell";
import { ViewStore } from "../frame/viewStore";
import { cx } from "../lib/dom";
import { useWindowEvent } from "../lib/hooks";
import { Thumbnail } from "../message/pictures";
import { IconButton, TextButton } from "../ui/Button";
import { StateDot } from "../ui/marks";
import { ErrorLine } from "../ui/notes";
import { attachmentTypes, checkAttachments } from "./attachments";
import styles from "./input.module.css";
import { useDictation } from "./useDictation";

interface ComposerFrameProps {
  /** The input. */
  children: ReactNode;
  files: File[];
  disabled: boolean;
  invalid?: boolean;
  /** With a send button the controls get a row of their own; without, all is one pill. */
  sendButton?: ReactNode;
  modeControl?: ReactNode;
  /** Absent where files cannot be sent. */
  onFiles?: (files: File[]) => void;
  onTranscript: (text: string) => void;
  onDictating: (on: boolean) => void;
}

/** The box around a message's input. */
export function InputBox({
  invalid,
  stacked,
  children,
}: {
  invalid?: boolean;
  stacked?: boolean;
  children: ReactNode;
}) {
  return (
    <div className={cx(styles.box, stacked && styles.stacked)} data-invalid={invalid || undefined}>
      {children}
    </div>
  );
}

/** The row of controls at the foot of a stacked `InputBox`; the second group goes to its end. */
export function InputControls({ start, children }: { start: ReactNode; children: ReactNode }) {
  return (
    <div className={styles.controls}>
      <div>{start}</div>
      <div>{children}</div>
    </div>
  );
}

/** Adds attachments and dictation to an input. Files pasted or dropped anywhere land here. */
export function ComposerFrame({
  children,
  files,
  disabled,
  invalid,
  sendButton,
  modeControl,
  onFiles,
  onTranscript,
  onDictating,
}: ComposerFrameProps) {
  const frame = useRef<HTMLDivElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const [error, setError] = useState("");
  const { phase, toggle, cancel } = useDictation({ onTranscript, onDictating, onError: setError });

  const change = (next: File[]) => {
    const problem = checkAttachments(next);
    setError(problem ?? "");
    if (!problem) onFiles?.(next);
    frame.current?.querySelector("textarea")?.focus();
  };
  const take = (event: Event, carried: DataTransfer | null) => {
    const { switcher, pictures } = ViewStore.getState();
    if (!carried?.files.length || disabled || switcher.open || pictures) return;
    event.preventDefault();
    if (onFiles) change([...files, ...carried.files]);
    else setError("Add files on the original computer.");
  };
  useWindowEvent("paste", (event) => take(event, event.clipboardData));
  useWindowEvent("drop", (event) => take(event, event.dataTransfer));

  const attach = onFiles && (
    <IconButton
      icon={Paperclip}
      label="Attach files"
      disabled={disabled}
      onClick={() => picker.current?.click()}
    />
  );
  const dictate = can("dictation") && (
    <IconButton
      icon={phase ? Square : Mic}
      label={phase ? "Finish dictation" : "Dictate on this computer"}
      disabled={phase ? phase !== "Listening…" : disabled}
      onClick={toggle}
    />
  );
  return (
    <div ref={frame} className={styles.frame}>
      {files.length > 0 && (
        <ul className={styles.files} aria-label="Attachments">
          {files.map((file, at) => (
            <li key={`${at} ${file.name}`} title={file.name}>
              <Thumbnail source={file} />
              <button
                type="button"
                aria-label={`Remove ${file.name}`}
                disabled={disabled}
                onClick={() => change(files.filter((other) => other !== file))}
              >
                <X />
              </button>
            </li>
          ))}
        </ul>
      )}
      <InputBox invalid={invalid} stacked={Boolean(sendButton)}>
        {!sendButton && attach}
        {children}
        {sendButton ? (
          <InputControls start={attach}>
            {modeControl}
            {dictate}
            {sendButton}
          </InputControls>
        ) : (
          dictate
        )}
      </InputBox>
      <input
        ref={picker}
        type="file"
        hidden
        multiple
        accept={attachmentTypes.join()}
        onChange={({ target }) => {
          change([...files, ...(target.files ?? [])]);
          target.value = "";
        }}
      />
      {phase && (
        <p className={styles.dictation} role="status">
          <StateDot state="working" /> {phase} <TextButton onClick={cancel}>Cancel</TextButton>
        </p>
      )}
      <ErrorLine>{error}</ErrorLine>
    </div>
  );
}
