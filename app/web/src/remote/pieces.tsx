/** What people scan, type and compare when a device joins an account. */
import { type ReactNode, useMemo } from "react";
import { encode } from "uqr";
import { cx } from "../lib/dom";
import { useClockNow } from "../lib/hooks";
import { StateDot } from "../ui/marks";
import { codeLifeText } from "./codes";
import styles from "./pieces.module.css";

const codeLifeTickMs = 15_000;
const quietZoneModules = 3;

function modulesOf(text: string): { size: number; path: string } {
  const { size, data } = encode(text, { border: quietZoneModules });
  const squares = data.flatMap((row, y) =>
    row.map((dark, x) => (dark ? `M${x} ${y}h1v1h-1z` : "")),
  );
  return { size, path: squares.join("") };
}

/** Without `text` it holds the place of a code that is on its way. */
export function QrCode({ text, size, label }: { text?: string; size: number; label: string }) {
  const modules = useMemo(() => (text === undefined ? undefined : modulesOf(text)), [text]);
  if (!modules)
    return (
      <span className={styles.awaited} style={{ width: size, height: size }}>
        <StateDot state="working" size={16} />
      </span>
    );
  return (
    <svg
      className={styles.qr}
      role="img"
      aria-label={label}
      width={size}
      height={size}
      viewBox={`0 0 ${modules.size} ${modules.size}`}
    >
      <path d={modules.path} />
    </svg>
  );
}

/** A QR code with its explanation beside it, or under it where there is no room. */
export function Scannable({ qr, children }: { qr: ReactNode; children: ReactNode }) {
  return (
    <div className={styles.scannable}>
      {qr}
      <div>{children}</div>
    </div>
  );
}

export function JoinCode({ children }: { children: string }) {
  return <code className={cx(styles.code, "select-text")}>{children}</code>;
}

export function CodeLife({ expiresAt }: { expiresAt: number }) {
  return codeLifeText(expiresAt, useClockNow(codeLifeTickMs));
}

export function SixWords({ words, label = "Six words" }: { words: string; label?: string }) {
  return (
    <ol className={styles.words} aria-label={label}>
      {words.split(" ").map((word, at) => (
        <li key={at} value={at + 1}>
          {word}
        </li>
      ))}
    </ol>
  );
}

/** A line about something that takes a while. */
export function Progress({ children }: { children: ReactNode }) {
  return (
    <p role="status" className={styles.progress}>
      <StateDot state="working" />
      <span>{children}</span>
    </p>
  );
}
