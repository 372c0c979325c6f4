import type { LucideIcon } from "lucide-react";
import type { ComponentProps, ReactNode } from "react";
import { cx } from "../lib/dom";
import styles from "./Button.module.css";

export interface ButtonProps extends ComponentProps<"button"> {
  variant?: "primary" | "secondary" | "quiet" | "danger";
  size?: "small" | "medium" | "large";
  icon?: LucideIcon;
  /** The key that does the same, shown after the label. */
  hint?: ReactNode;
}

export function Button({
  variant = "secondary",
  size = "medium",
  icon: Icon,
  hint,
  className,
  children,
  ...rest
}: ButtonProps) {
  return (
    <button
      type="button"
      className={cx(styles.button, styles[variant], styles[size], className)}
      {...rest}
    >
      {Icon && <Icon />}
      {children}
      {hint && <Kbd>{hint}</Kbd>}
    </button>
  );
}

/** A square button that shows only an icon; `label` is its name and, by default, its tooltip. */
export function IconButton({
  label,
  className,
  ...rest
}: ButtonProps & { icon: LucideIcon; label: string }) {
  return (
    <Button
      variant="quiet"
      aria-label={label}
      title={label}
      className={cx(styles.square, className)}
      {...rest}
    />
  );
}

/** A button that sits in running text. */
export function TextButton({ className, ...rest }: ComponentProps<"button">) {
  return <button type="button" className={cx(styles.text, className)} {...rest} />;
}

export function TextLink({ to, children }: { to: string; children: ReactNode }) {
  return (
    <a className={styles.text} href={`#${to}`}>
      {children}
    </a>
  );
}

export function Kbd({ children }: { children: ReactNode }) {
  return (
    <kbd className={styles.kbd} aria-hidden>
      {children}
    </kbd>
  );
}

/** Buttons side by side, wrapping when there is no room. */
export function Buttons({
  align = "start",
  className,
  ...rest
}: ComponentProps<"div"> & { align?: "start" | "center" | "end" }) {
  return <div className={cx(styles.row, className)} style={{ justifyContent: align }} {...rest} />;
}
