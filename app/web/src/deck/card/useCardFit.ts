/** Gives up a card's detail step by step until the rest fits its room without scrolling. */
import { type RefObject, useEffect, useLayoutEffect, useRef, useState } from "react";
import { clamp } from "../../lib/data";
import { useWindowEvent } from "../../lib/hooks";

/** Each level hides more than the one before. */
const level = { whole: 0, fewerRows: 1, twoPoints: 2, onePoint: 3, cutMessage: 4, least: 5 };
const pointsByLevel = [3, 3, 2, 1, 0, 0];
const rowHeightPx = 44;
const showMoreHeightPx = 36;
const settleMs = { content: 500, resize: 120 };

interface Step {
  level: number;
  rowLimit?: number;
  messageHeight?: number;
}

export interface Fit {
  showsChips: boolean;
  showsMessageLink: boolean;
  rowLimit?: number;
  /** Absent when the room sets no limit. */
  pointLimit?: number;
  messageHeight?: number;
}

/** The height at which `message` ends on a whole line of text, at most `limit`. */
function lastWholeLine(message: Element, limit: number): number {
  const box = message.getBoundingClientRect();
  // The card may still be growing into place.
  const scale = box.height / message.clientHeight;
  const texts = document.createTreeWalker(message, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  let height = 0;
  while (texts.nextNode()) {
    range.selectNodeContents(texts.currentNode);
    for (const line of range.getClientRects()) {
      const bottom = Math.ceil((line.bottom - box.top) / scale);
      if (bottom > limit && height > 0) return height;
      height = Math.max(height, bottom);
    }
  }
  return height;
}

function nextStep(step: Step, body: HTMLElement): Step | undefined {
  const overflow = body.scrollHeight - body.clientHeight;
  if (overflow <= 1 || step.level >= level.least) return undefined;

  const rows = body.querySelectorAll("[data-fit-row]").length;
  if (step.level === level.fewerRows && rows > 1)
    return { ...step, rowLimit: clamp(Math.floor(body.clientHeight / rowHeightPx), 1, rows - 1) };
  const message = body.querySelector("[data-fit-message]");
  if (step.level === level.cutMessage && message && step.messageHeight === undefined) {
    return {
      ...step,
      messageHeight: lastWholeLine(message, message.clientHeight - overflow - showMoreHeightPx),
    };
  }
  return { ...step, level: step.level + 1 };
}

/** Measures `body` again whenever `content` or the room changes. */
export function useCardFit(
  body: RefObject<HTMLElement | null>,
  enabled: boolean,
  content: unknown,
): Fit {
  const [step, setStep] = useState<Step & { content?: unknown }>({ level: level.whole, content });
  const restart = () => setStep({ level: level.whole, content });
  if (step.content !== content) restart();

  useLayoutEffect(() => {
    const next = enabled && body.current && nextStep(step, body.current);
    if (next) setStep(next);
  }, [body, enabled, step]);

  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const restartIn = (delayMs: number) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(
      () => setStep((last) => ({ level: level.whole, content: last.content })),
      delayMs,
    );
  };
  useEffect(() => {
    if (enabled) restartIn(settleMs.content);
    return () => clearTimeout(timer.current);
  }, [enabled, content]);
  useWindowEvent("pelko-card-room", restart, { enabled });
  useWindowEvent(
    "resize",
    () => {
      restart();
      restartIn(settleMs.resize);
    },
    { enabled },
  );

  const shown: Step = enabled ? step : { level: level.whole };
  return {
    showsChips: shown.level < level.fewerRows,
    showsMessageLink: shown.level < level.least,
    rowLimit: shown.rowLimit,
    pointLimit: shown.level === level.whole ? undefined : pointsByLevel[shown.level],
    messageHeight: shown.messageHeight,
  };
}
