import {
  type KeyboardEvent,
  type RefObject,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { createPortal, flushSync } from "react-dom";
import { bridge } from "../backend/bridge";
import type { Completion } from "../backend/records";
import { clamp } from "../lib/data";
import { hasModifier, swallow } from "../lib/dom";
import { useLoaded, useWindowEvent } from "../lib/hooks";
import { computerRpc } from "../peers/commands";
import type { Computer } from "../peers/peerDecks";
import styles from "./input.module.css";
import { complete, type Token, tokenAt } from "./tokens";

type Field = RefObject<HTMLTextAreaElement | null>;

const popupSize = { width: 340, height: 324, gap: 6, topMargin: 10 };

async function fetchCompletions(
  sessionId: string,
  token: string,
  computer?: Computer,
): Promise<Completion[]> {
  try {
    return computer
      ? (await computerRpc(computer, { method: "completions", sessionId, token })).items
      : await bridge.completions(sessionId, token);
  } catch {
    return [];
  }
}

/** Offers files after "@" and commands after "/" in `field`. Without a chat it offers nothing. */
export function useCompletions(
  field: Field,
  sessionId: string | undefined,
  computer: Computer | undefined,
  onChange: (value: string) => void,
) {
  const id = useId();
  const [token, setToken] = useState<Token>();
  const [selected, setSelected] = useState(0);
  const typed = token?.text;
  const { data } = useLoaded(
    sessionId && typed
      ? async () => ({ typed, items: await fetchCompletions(sessionId, typed, computer) })
      : null,
    [sessionId, computer, typed],
  );
  useEffect(() => setSelected(0), [data]);

  // The last list stays up while the next loads, but only the current one can be chosen from.
  const items = data?.typed[0] === typed?.[0] ? data?.items : undefined;
  const isCurrent = data?.typed === typed;
  const close = () => setToken(undefined);

  const update = () => {
    const { value, selectionStart, selectionEnd, readOnly } = field.current!;
    setToken(
      sessionId && !readOnly && selectionStart === selectionEnd
        ? tokenAt(value, selectionStart)
        : undefined,
    );
  };

  const insert = ({ name }: Completion) => {
    const { value, caret } = complete(field.current!.value, token!, name);
    flushSync(() => onChange(value));
    field.current?.setSelectionRange(caret, caret);
    close();
  };

  /** Returns whether the key was the popup's. */
  const takeKey = (event: KeyboardEvent): boolean => {
    if (!token || hasModifier(event) || event.shiftKey || event.nativeEvent.isComposing)
      return false;
    const { key } = event;
    const count = items?.length ?? 0;
    if (key === "Escape") close();
    else if (isCurrent && count === 0) return false;
    else if (key === "ArrowDown" || key === "ArrowUp")
      setSelected((selected + (key === "ArrowDown" ? 1 : count - 1)) % Math.max(count, 1));
    else if (key !== "Tab" && key !== "Enter") return false;
    else if (isCurrent && !event.repeat && items?.[selected]) insert(items[selected]);
    swallow(event);
    return true;
  };

  const shown = token && items;
  return {
    update,
    close,
    takeKey,
    popup: shown && (
      <Popup
        id={id}
        field={field}
        sign={token.text[0]!}
        items={items}
        selected={selected}
        onPoint={setSelected}
        onChoose={insert}
      />
    ),
    aria: shown && {
      "aria-controls": id,
      "aria-activedescendant": items[selected] && `${id}-${selected}`,
    },
  };
}

interface PopupProps {
  id: string;
  field: Field;
  sign: string;
  items: Completion[];
  selected: number;
  onPoint: (index: number) => void;
  onChoose: (item: Completion) => void;
}

function Popup({ id, field, sign, items, selected, onPoint, onChoose }: PopupProps) {
  const popup = useRef<HTMLDivElement>(null);
  const follow = () => {
    const { left, top } = field.current!.getBoundingClientRect();
    const { gap, topMargin } = popupSize;
    const width = Math.min(popupSize.width, innerWidth * 0.96);
    Object.assign(popup.current!.style, {
      width: `${width}px`,
      left: `${clamp(left, gap, innerWidth - width - gap)}px`,
      bottom: `${innerHeight - top + gap}px`,
      maxHeight: `${Math.min(popupSize.height, top - topMargin)}px`,
    });
  };
  useLayoutEffect(follow);
  useWindowEvent("resize", follow);
  useWindowEvent("scroll", follow, { capture: true });
  useEffect(
    () => void document.getElementById(`${id}-${selected}`)?.scrollIntoView({ block: "nearest" }),
    [id, selected],
  );

  const heading = sign === "/" ? "Commands and skills" : "Files";
  return createPortal(
    <div
      ref={popup}
      id={id}
      className={styles.popup}
      role="listbox"
      aria-label={heading}
      data-hit-area
      data-drawn-area
      data-no-drag
      onMouseDown={(event) => event.preventDefault()}
    >
      <div className={styles.popupHeading}>{heading}</div>
      {items.map((item, at) => (
        <div
          key={at}
          id={`${id}-${at}`}
          className={styles.completion}
          role="option"
          aria-selected={at === selected}
          onPointerMove={() => onPoint(at)}
          onClick={() => onChoose(item)}
        >
          <code className="truncate">
            {sign}
            {item.name}
          </code>
          {item.description && <span className="muted truncate">{item.description}</span>}
        </div>
      ))}
      {items.length === 0 && <div className={styles.completion}>No matches</div>}
    </div>,
    document.body,
  );
}
