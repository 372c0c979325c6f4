/** The building blocks of a page of settings or lists: sections, panels and their rows. */
import type { ComponentProps, ReactNode } from "react";
import { cx } from "../lib/dom";
import { Buttons } from "./Button";
import { Switch } from "./fields";
import { Hint } from "./notes";
import styles from "./Panel.module.css";

interface Headed {
  title: ReactNode;
  note?: ReactNode;
  /** Buttons or a switch at the far end of the heading. */
  controls?: ReactNode;
  children?: ReactNode;
}

function Heading({
  as: Title,
  className,
  lead,
  title,
  note,
  controls,
}: Headed & { as: "h1" | "h2" | "h3"; className?: string; lead?: ReactNode }) {
  return (
    <div className={cx(styles.heading, className)}>
      {lead}
      <div className={styles.words}>
        <Title>{title}</Title>
        {note && <Hint>{note}</Hint>}
      </div>
      {controls && <Buttons align="end">{controls}</Buttons>}
    </div>
  );
}

export function PageTitle(heading: Omit<Headed, "children">) {
  return <Heading as="h1" className={styles.pageTitle} {...heading} />;
}

export function Section({ id, children, ...heading }: Headed & { id?: string }) {
  return (
    <section id={id} className={styles.section}>
      <Heading as="h2" {...heading} />
      {children}
    </section>
  );
}

/** A box whose children are separated by rules. */
export function Panel({ className, ...rest }: ComponentProps<"div">) {
  return <div className={cx(styles.panel, className)} {...rest} />;
}

export function PanelRow({
  className,
  children,
  ...heading
}: Headed & { lead?: ReactNode; className?: string }) {
  return (
    <div className={cx(styles.row, className)}>
      <Heading as="h3" {...heading} />
      {children}
    </div>
  );
}

export function SwitchRow({
  title,
  note,
  children,
  ...control
}: { title: string; note?: string; children?: ReactNode } & Omit<
  ComponentProps<typeof Switch>,
  "label"
>) {
  return (
    <PanelRow title={title} note={note} controls={<Switch label={title} {...control} />}>
      {children}
    </PanelRow>
  );
}
