/** What the user was typing on a card that was answered elsewhere meanwhile. */
import { Check, Copy, X } from "lucide-react";
import { useState } from "react";
import { useApp } from "../frame/appStore";
import { copyText } from "../lib/dom";
import { Button } from "../ui/Button";
import { Banner } from "../ui/notes";
import styles from "./deck.module.css";
import { dismissUnsentNote } from "./snapshots";

export const unsentNoteText = "That card was answered elsewhere, so what you typed was not sent.";

export function UnsentNote() {
  const unsent = useApp((state) => state.unsentNote);
  return unsent && <UnsentWords key={unsent.cardId} text={unsent.text} />;
}

export function UnsentWords({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <section className={styles.unsentNote} aria-label="Not sent">
      <Banner tone="needs_you">{unsentNoteText}</Banner>
      <textarea className={styles.unsentText} aria-label="What you typed" readOnly value={text} />
      <div className={styles.unsentButtons}>
        <Button
          size="small"
          icon={copied ? Check : Copy}
          onClick={async () => setCopied(await copyText(text))}
        >
          {copied ? "Copied" : "Copy"}
        </Button>
        <Button size="small" variant="quiet" icon={X} onClick={dismissUnsentNote}>
          Dismiss
        </Button>
      </div>
    </section>
  );
}
