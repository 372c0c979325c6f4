import { Check, type LucideIcon } from "lucide-react";
import {
  type ComponentProps,
  createContext,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
  use,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { createPortal } from "react-dom";
import { clamp } from "../lib/data";
import { cx, cycleFocus, isTyping } from "../lib/dom";
import { useResize, useWindowEvent } from "../lib/hooks";
import { useOverlay } from "./overlays";
import styles from "./PopoverMenu.module.css";

const gapPx = 8;
const marginPx = 10;

interface Placement {
  width: number;
  align?: "left" | "right";
  /** Where the panel goes when it fits there. */
  side?: "below" | "above";
}

/** What a menu's button must carry. */
export interface TriggerProps {
  ref: RefObject<HTMLButtonElement | null>;
  "aria-label": string;
  "aria-haspopup": "dialog";
  "aria-expanded": boolean;
  onClick: () => void;
}

interface PopoverMenuProps extends Placement {
  label: string;
  trigger: (props: TriggerProps) => ReactNode;
  /** Exists only while the menu is open. */
  children: ReactNode;
}

const CloseMenu = createContext(() => {});

/** Closes the menu that the calling component is in. */
export const useCloseMenu = () => use(CloseMenu);

/** A button and the floating panel that it opens. */
export function PopoverMenu({ label, trigger, ...panel }: PopoverMenuProps) {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  const close = () => {
    setOpen(false);
    anchor.current?.focus({ preventScroll: true });
  };
  return (
    <>
      {trigger({
        ref: anchor,
        "aria-label": label,
        "aria-haspopup": "dialog",
        "aria-expanded": open,
        onClick: () => setOpen(true),
      })}
      {open &&
        createPortal(
          <Panel label={label} anchor={anchor} close={close} {...panel} />,
          document.body,
        )}
    </>
  );
}

function place(
  panel: HTMLElement,
  anchor: DOMRect,
  { width, align = "left", side = "below" }: Placement,
): void {
  const shownWidth = Math.min(width, innerWidth - 2 * marginPx);
  panel.style.width = `${shownWidth}px`;
  const room = {
    below: innerHeight - anchor.bottom - gapPx - marginPx,
    above: anchor.top - gapPx - marginPx,
  };
  const other = side === "below" ? "above" : "below";
  const chosen = room[side] < panel.scrollHeight && room[other] > room[side] ? other : side;
  const left = align === "left" ? anchor.left : anchor.right - shownWidth;
  Object.assign(panel.style, {
    left: `${clamp(left, marginPx, innerWidth - shownWidth - marginPx)}px`,
    top: chosen === "below" ? `${anchor.bottom + gapPx}px` : "auto",
    bottom: chosen === "above" ? `${innerHeight - anchor.top + gapPx}px` : "auto",
    maxHeight: `${room[chosen]}px`,
  });
}

interface PanelProps extends Placement {
  label: string;
  anchor: RefObject<HTMLElement | null>;
  close: () => void;
  children: ReactNode;
}

function Panel({ label, anchor, close, children, ...placement }: PanelProps) {
  const panel = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const follow = () => {
    if (panel.current && anchor.current)
      place(panel.current, anchor.current.getBoundingClientRect(), placement);
  };
  useLayoutEffect(follow);
  useResize(content, follow);
  useWindowEvent("resize", follow);
  useWindowEvent("scroll", follow, { capture: true });
  useOverlay(close);
  useEffect(() => {
    const element = panel.current!;
    if (element.contains(document.activeElement)) return;
    element.focus();
    cycleFocus(element, "Home");
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const editsText = isTyping(event.target) && (event.key === "Home" || event.key === "End");
    if (!editsText && cycleFocus(event.currentTarget, event.key, event.shiftKey))
      event.preventDefault();
  };
  return (
    <div
      className={styles.layer}
      onClick={(event) => event.target === event.currentTarget && close()}
    >
      <div
        ref={panel}
        className={styles.panel}
        role="dialog"
        aria-label={label}
        tabIndex={-1}
        data-hit-area
        data-drawn-area
        onKeyDown={onKeyDown}
      >
        <div ref={content}>
          <CloseMenu value={close}>{children}</CloseMenu>
        </div>
      </div>
    </div>
  );
}

interface MenuItemProps extends Omit<ComponentProps<"button">, "onSelect"> {
  label: ReactNode;
  note?: ReactNode;
  icon?: LucideIcon;
  /** Shown before the label in place of an icon. */
  lead?: ReactNode;
  /** Shown at the far end. */
  aside?: ReactNode;
  /** Set for an entry that is one of several choices. */
  checked?: boolean;
  staysOpen?: boolean;
  onSelect: () => void;
}

export function MenuItem({
  label,
  note,
  icon: Icon,
  lead,
  aside,
  checked,
  staysOpen,
  onSelect,
  className,
  ...rest
}: MenuItemProps) {
  const close = useCloseMenu();
  const onClick = () => {
    if (!staysOpen) close();
    onSelect();
  };
  return (
    <button
      type="button"
      className={cx(styles.item, className)}
      aria-pressed={checked}
      onClick={onClick}
      {...rest}
    >
      {Icon ? <Icon className="muted" /> : lead}
      <span className={styles.words}>
        <span className="truncate">{label}</span>
        {note && <span className={styles.note}>{note}</span>}
      </span>
      {aside && <span className={styles.aside}>{aside}</span>}
      {checked && <Check />}
    </button>
  );
}

/** Entries that belong together; a rule separates one group from the next. */
export function MenuGroup({ heading, children }: { heading?: string; children?: ReactNode }) {
  return (
    <div className={styles.group} role="group" aria-label={heading}>
      {heading && <div className={styles.heading}>{heading}</div>}
      {children}
    </div>
  );
}

/** Room in a menu for fields and text. */
export function MenuForm({ onSubmit, children }: { onSubmit: () => void; children: ReactNode }) {
  return (
    <form
      className={styles.form}
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        onSubmit();
      }}
    >
      {children}
    </form>
  );
}
