/** The bones of a card, shared by the deck and by the screens that stand in for one. */
import type { ComponentProps, ReactNode, Ref } from "react";
import type { Card } from "../../backend/records";
import { cx } from "../../lib/dom";
import { MarkedText } from "../../message/MessageRenderer";
import { StateDot } from "../../ui/marks";
import styles from "./card.module.css";

/** Beyond this a title is set smaller: it reads as a sentence, not as a headline. */
const headlineMaxLength = 96;

interface HeadProps {
  mark?: ReactNode;
  name: ReactNode;
  note?: ReactNode;
  children?: ReactNode;
}

export function CardHead({ mark, name, note, children }: HeadProps) {
  return (
    <header className={styles.header}>
      {mark}
      <div className={styles.names}>
        <div className={styles.name}>{name}</div>
        {note && <div className={styles.caption}>{note}</div>}
      </div>
      {children}
    </header>
  );
}

export function CardBody(props: ComponentProps<"div">) {
  return <div className={styles.body} {...props} />;
}

export function CardFooter({ children }: { children: ReactNode }) {
  return <footer className={styles.footer}>{children}</footer>;
}

export function CardTitle({ text, ref }: { text: string; ref?: Ref<HTMLHeadingElement> }) {
  return (
    <h1 ref={ref} className={cx(styles.title, text.length > headlineMaxLength && styles.sentence)}>
      <MarkedText text={text} />
    </h1>
  );
}

/** A card that is not in the deck and cannot be thrown. */
export function StillCard({
  head,
  title,
  children,
}: {
  head: ReactNode;
  title: string;
  children: ReactNode;
}) {
  return (
    <article className={styles.still}>
      {head}
      <CardBody>
        <CardTitle text={title} />
        {children}
      </CardBody>
    </article>
  );
}

export function Prose({ children }: { children: ReactNode }) {
  return <p className={styles.prose}>{children}</p>;
}

/** What Pelko itself has to say about a card. */
export function PelkoNote({ card }: { card: Card }) {
  return (
    card.pelkoNote && (
      <p className={styles.pelkoNote}>
        <b>Pelko</b> <MarkedText text={card.pelkoNote} />
      </p>
    )
  );
}

export function Points({ points }: { points: string[] }) {
  if (points.length === 0) return null;
  return (
    <ul className={cx(styles.points, "select-text")} data-agent-text>
      {points.map((point, at) => (
        <li key={at}>
          <MarkedText text={point} />
        </li>
      ))}
    </ul>
  );
}

/** What waits on the user, or the word that nothing does. */
export function Needs({ needs }: { needs: string[] }) {
  if (needs.length === 0)
    return (
      <p className={cx(styles.need, styles.calm)}>
        <StateDot state="finished" size={6} />
        Nothing is waiting on you
      </p>
    );
  return needs.map((need, at) => (
    <p key={at} className={styles.need}>
      <StateDot state="needs_you" size={6} />
      <span>
        <MarkedText text={need} />
      </span>
    </p>
  ));
}
