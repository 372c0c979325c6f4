import { type ReactNode, useEffect, useRef, useState } from "react";
import type { SessionSummary } from "../backend/records";

const batchRows = 30;
const rowHeightPx = 32;

/**
 * Draws rows only as far as the user has scrolled, with empty room for the rest. Every row in the
 * document makes each layout of the window dearer, down to those of typing a character.
 */
export function RowList({
  rows,
  draw,
}: {
  rows: SessionSummary[];
  draw: (row: SessionSummary) => ReactNode;
}) {
  const [count, setCount] = useState(batchRows);
  const room = useRef<HTMLLIElement>(null);
  const undrawn = Math.max(rows.length - count, 0);
  useEffect(() => {
    if (!room.current) return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some(({ isIntersecting }) => isIntersecting)) setCount(count + batchRows);
    });
    observer.observe(room.current);
    return () => observer.disconnect();
  }, [count, undrawn]);
  return (
    <ul>
      {rows.slice(0, count).map(draw)}
      {undrawn > 0 && <li ref={room} style={{ height: undrawn * rowHeightPx }} aria-hidden />}
    </ul>
  );
}
