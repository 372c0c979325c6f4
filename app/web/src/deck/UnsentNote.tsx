/** What the user was typing on a card that left meanwhile: answered elsewhere, or else as `why` says. */
import { Check, Copy, Info, X } from "lucide-react";
import { useState } from "react";
import { type UnsentNote as Unsent, useApp } from "../frame/appStore";
import { copyText } from "../lib/dom";
import { Button, IconButton } from "../ui/Button";
import { Banner } from "../ui/notes";
import styles from "./deck.module.css";
import { dismissUnsentNote } from "./snapshots";

const unsentNoteTexts: Record<NonNullable<Unsent["why"]> | "answered", string> = {
  answered: "That card was answered elsewhere, so what you typed was not sent.",
  expired: "That card expired and went back to its own window, so what you typed was not sent.",
  sessionEnded: "That card's session ended, so what you typed was not sent.",
};

/**
 * The words, said in full where no card is shown. Beside a card, which they do not belong to, they
 * take one line below its buttons, so that the card keeps its room.
 */
export function UnsentNote({ beside }: { beside: boolean }) {
  const unsent = useApp((state) => state.unsentNote);
  return unsent && <UnsentWords key={unsent.cardId} {...unsent} folded={beside} />;
}

type WordsProps = Pick<Unsent, "chat" | "text" | "why"> & { folded?: boolean };

export function UnsentWords({ chat, text, why, folded = false }: WordsProps) {
  const [copied, setCopied] = useState(false);
  const said = unsentNoteTexts[why ?? "answered"];
  const copy = async () => setCopied(await copyText(text));
  const words = (
    <textarea
      className={styles.unsentText}
      aria-label="What you typed"
      readOnly
      rows={folded ? 1 : undefined}
      value={text}
    />
  );
  if (folded) {
    return (
      <section className={styles.unsentLine} aria-label="Not sent" title={`${chat}: ${said}`}>
        <Info aria-hidden size={16} />
        <span className={styles.unsentChat}>{`Not sent to “${chat}”:`}</span>
        {words}
        <IconButton
          icon={copied ? Check : Copy}
          label={copied ? "Copied" : "Copy"}
          onClick={copy}
        />
        <IconButton icon={X} label="Dismiss" onClick={dismissUnsentNote} />
      </section>
    );
  }
  return (
    <section className={styles.unsentNote} aria-label="Not sent">
      <Banner tone="needs_you">{said}</Banner>
      {words}
      <div className={styles.unsentButtons}>
        <Button size="small" icon={copied ? Check : Copy} onClick={copy}>
          {copied ? "Copied" : "Copy"}
        </Button>
        <Button size="small" variant="quiet" icon={X} onClick={dismissUnsentNote}>
          Dismiss
        </Button>
      </div>
    </section>
  );
}
