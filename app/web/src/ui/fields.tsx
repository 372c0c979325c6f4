/** The controls that hold a value. */
import { Check } from "lucide-react";
import { type ComponentProps, type ReactNode, useId } from "react";
import { cx } from "../lib/dom";
import styles from "./fields.module.css";

export function TextField({ className, ...rest }: ComponentProps<"input">) {
  return (
    <input
      className={cx(styles.field, className)}
      spellCheck={false}
      autoComplete="off"
      {...rest}
    />
  );
}

export function Labelled({
  label,
  className,
  children,
}: {
  label: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <label className={cx(styles.labelled, className)}>
      <span>{label}</span>
      {children}
    </label>
  );
}

interface SwitchProps {
  label: string;
  on: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}

export function Switch({ label, on, disabled, onChange }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      className={styles.switch}
      aria-label={label}
      aria-checked={on}
      disabled={disabled}
      onClick={() => onChange(!on)}
    />
  );
}

interface SegmentedProps<Value> {
  label: string;
  value: Value;
  choices: readonly { value: Value; label: string; title?: string }[];
  disabled?: boolean;
  onChange: (value: Value) => void;
}

/** One of a few short choices, side by side. */
export function Segmented<Value>({
  label,
  value,
  choices,
  disabled,
  onChange,
}: SegmentedProps<Value>) {
  const name = useId();
  return (
    <div className={styles.segmented} role="radiogroup" aria-label={label}>
      {choices.map((choice) => (
        <label key={choice.label} className={styles.segment} title={choice.title}>
          <input
            type="radio"
            className="sr-only"
            name={name}
            checked={choice.value === value}
            disabled={disabled}
            onChange={() => onChange(choice.value)}
          />
          <span>{choice.label}</span>
        </label>
      ))}
    </div>
  );
}

interface ChoiceRowProps extends ComponentProps<"button"> {
  label: ReactNode;
  note?: ReactNode;
  /** Shown between the mark and the label. */
  lead?: ReactNode;
  /** Shown at the far end. */
  aside?: ReactNode;
  picked: boolean;
  /** Whether several rows can be picked together. */
  multi?: boolean;
}

/** A choice that needs a row of its own: a round mark for one of many, a square one for any. */
export function ChoiceRow({
  label,
  note,
  lead,
  aside,
  picked,
  multi,
  className,
  ...rest
}: ChoiceRowProps) {
  return (
    <button
      type="button"
      role={multi ? "checkbox" : "radio"}
      aria-checked={picked}
      className={cx(styles.choice, className)}
      {...rest}
    >
      <span className={cx(styles.mark, multi && styles.square)}>
        {multi && picked && <Check />}
      </span>
      {lead}
      <span className={styles.words}>
        {label}
        {note && <span className={styles.note}>{note}</span>}
      </span>
      {aside && <span className={styles.aside}>{aside}</span>}
    </button>
  );
}

export function ChoiceGroup({
  label,
  multi,
  children,
}: {
  label: string;
  multi?: boolean;
  children: ReactNode;
}) {
  return (
    <div className={styles.choices} role={multi ? "group" : "radiogroup"} aria-label={label}>
      {children}
    </div>
  );
}
