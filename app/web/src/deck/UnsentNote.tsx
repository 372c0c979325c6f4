/** What the user was typing on a card that left meanwhile: answered elsewhere, or else as `why` says. */
import { Check, Copy, X } from "lucide-react";
import { useState } from "react";
import type { CardLeaving } from "../backend/records";
import { useApp } from "../frame/appStore";
import { copyText } from "../lib/dom";
import { Button } from "../ui/Button";
import { Banner } from "../ui/notes";
import styles from "./deck.module.css";
import { dismissUnsentNote } from "./snapshots";

const unsentNoteTexts: Record<CardLeaving | "answered", string> = {
  answered: "That card was answered elsewhere, so what you typed was not sent.",
  expired: "That card expired and went back to its own window, so what you typed was not sent.",
  sessionEnded: "That card's session ended, so what you typed was not sent.",
};

export function UnsentNote() {
  const unsent = useApp((state) => state.unsentNote);
  return unsent && <UnsentWords key={unsent.cardId} text={unsent.text} why={unsent.why} />;
}

export function UnsentWords({ text, why }: { text: string; why?: CardLeaving }) {
  const [copied, setCopied] = useState(false);
  return (
    <section className={styles.unsentNote} aria-label="Not sent">
      <Banner tone="needs_you">{unsentNoteTexts[why ?? "answered"]}</Banner>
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
