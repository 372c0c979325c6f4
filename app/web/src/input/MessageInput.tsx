import { Quote } from "lucide-react";
import { type ComponentProps, type KeyboardEvent, type RefObject, useState } from "react";
import { createPortal } from "react-dom";
import { clamp } from "../lib/data";
import { cx } from "../lib/dom";
import { useWindowEvent } from "../lib/hooks";
import type { Computer } from "../peers/peerDecks";
import { Button } from "../ui/Button";
import styles from "./input.module.css";
import { withQuote } from "./tokens";
import { useCompletions } from "./useCompletions";

interface GrowingTextProps extends Omit<ComponentProps<"textarea">, "onChange"> {
  value: string;
  onChange: (value: string) => void;
}

/** A text area as tall as its text. An unseen copy sets the height, so typing measures nothing. */
export function GrowingText({ className, onChange, ...rest }: GrowingTextProps) {
  return (
    <div className={cx(styles.growing, className)}>
      <div aria-hidden>{rest.value} </div>
      <textarea rows={1} onChange={(event) => onChange(event.target.value)} {...rest} />
    </div>
  );
}

interface MessageInputProps extends GrowingTextProps {
  ref: RefObject<HTMLTextAreaElement | null>;
  /** The chat whose files and commands are offered, by its id on `computer`. */
  sessionId?: string;
  computer?: Computer;
  onSend: () => void;
}

/** Where the user writes to an agent: Enter sends, "@" and "/" complete, a selection quotes. */
export function MessageInput({
  sessionId,
  computer,
  onSend,
  onChange,
  onFocus,
  onBlur,
  ...rest
}: MessageInputProps) {
  const { ref, value, readOnly } = rest;
  const completions = useCompletions(ref, sessionId, computer, onChange);

  const onKeyDown = (event: KeyboardEvent) => {
    if (
      completions.takeKey(event) ||
      event.key !== "Enter" ||
      event.shiftKey ||
      event.nativeEvent.isComposing
    )
      return;
    event.preventDefault();
    if (!event.repeat && !readOnly) onSend();
  };
  const quote = (passage: string) => {
    onChange(withQuote(passage, value));
    ref.current?.focus();
  };
  return (
    <>
      <GrowingText
        {...rest}
        {...completions.aria}
        onKeyDown={onKeyDown}
        onSelect={completions.update}
        onChange={(next) => {
          onChange(next);
          completions.update();
        }}
        onFocus={(event) => {
          onFocus?.(event);
          completions.update();
        }}
        onBlur={(event) => {
          onBlur?.(event);
          completions.close();
        }}
      />
      {completions.popup}
      {!readOnly && <QuoteInReply onQuote={quote} />}
    </>
  );
}

const quoteButton = { width: 136, height: 32, lift: 40, drop: 5, margin: 8 };

/** Where the button goes for the current selection, when that lies inside one agent message. */
function quotePlace(): { left: number; top: number } | undefined {
  const selection = getSelection();
  if (!selection || selection.isCollapsed || !selection.toString().trim()) return undefined;
  const range = selection.getRangeAt(0);
  const common = range.commonAncestorContainer;
  if (!(common instanceof Element ? common : common.parentElement)?.closest("[data-agent-text]"))
    return undefined;

  const { width, height, lift, drop, margin } = quoteButton;
  const box = range.getBoundingClientRect();
  return {
    left: clamp(box.left + (box.width - width) / 2, margin, innerWidth - width - margin),
    top:
      box.top >= lift + 4
        ? box.top - lift
        : Math.min(box.bottom + drop, innerHeight - height - margin),
  };
}

function QuoteInReply({ onQuote }: { onQuote: (passage: string) => void }) {
  const [place, setPlace] = useState<ReturnType<typeof quotePlace>>();
  // This event does not reach the window unless captured.
  useWindowEvent("selectionchange", () => setPlace(quotePlace()), { capture: true });
  useWindowEvent("scroll", () => setPlace(undefined), { capture: true });
  if (!place) return null;

  const quote = () => {
    const passage = String(getSelection());
    getSelection()?.removeAllRanges();
    onQuote(passage);
  };
  return createPortal(
    <Button
      className={styles.quote}
      style={{ ...place, width: quoteButton.width }}
      icon={Quote}
      data-hit-area
      data-drawn-area
      onMouseDown={(event) => event.preventDefault()}
      onClick={quote}
    >
      Quote in reply
    </Button>,
    document.body,
  );
}
