/** Words that explain a screen's state. */
import { CircleAlert, Info } from "lucide-react";
import type { ComponentProps, ReactNode } from "react";
import { cx } from "../lib/dom";
import type { Tone } from "./marks";
import styles from "./notes.module.css";

/** A failure, announced to screen readers. Draws nothing without content. */
export function ErrorLine({ children, className, ...rest }: ComponentProps<"p">) {
  if (!children) return null;
  return (
    <p role="alert" className={cx(styles.error, "select-text", className)} {...rest}>
      <CircleAlert />
      <span>{children}</span>
    </p>
  );
}

/** Small print beside a control. */
export function Hint({ className, ...rest }: ComponentProps<"p">) {
  return <p className={cx(styles.hint, className)} {...rest} />;
}

/** Something that happened and needs no answer. */
export function Banner({ tone = "idle", children }: { tone?: Tone; children: ReactNode }) {
  return (
    <p role="status" className={styles.banner} data-tone={tone}>
      <Info />
      <span>{children}</span>
    </p>
  );
}

/** A dashed box that stands where content will be. */
export function Placeholder({ className, ...rest }: ComponentProps<"div">) {
  return <div className={cx(styles.placeholder, className)} {...rest} />;
}
