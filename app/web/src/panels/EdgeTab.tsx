import { motion, useAnimate, useReducedMotionConfig } from "motion/react";
import { useEffect, useRef, useState } from "react";
import type { AppState, Session } from "../backend/records";
import { togglePopout } from "../backend/windows";
import { useApp } from "../frame/appStore";
import { useResize } from "../lib/hooks";
import { StateDot } from "../ui/marks";
import styles from "./EdgeTab.module.css";
import { usePanelAreas } from "./panelAreas";
import { countIn, shelfLabel, shelfOf, waitingRequests } from "./shelf";
import { shoulderBands, shoulderHeight, tabOutline, tabWidth } from "./tabShape";

const maxMarks = 8;
const nudge = {
  x: -6,
  duration: 0.08,
  back: { type: "spring", stiffness: 700, damping: 18 },
} as const;
const lean = { x: -2, transition: { type: "spring", stiffness: 500, damping: 30 } } as const;

/** The page of the narrow window on the screen's right edge. */
export function EdgeTab() {
  const app = useApp((state) => state.app);
  usePanelAreas();
  return app && <Tab app={app} />;
}

/** Returns the ref of an element that twitches whenever `count` rises. */
function useNudge(count: number, still: boolean) {
  const [element, animate] = useAnimate<HTMLDivElement>();
  const before = useRef(count);
  useEffect(() => {
    if (count > before.current && !still) {
      void animate([
        [element.current, { x: nudge.x }, { duration: nudge.duration }],
        [element.current, { x: 0 }, nudge.back],
      ]);
    }
    before.current = count;
  }, [count]);
  return element;
}

function Tab({ app }: { app: AppState }) {
  const still = Boolean(useReducedMotionConfig());
  const holder = useNudge(waitingRequests(app), still);
  const [height, setHeight] = useState(0);
  useResize(holder, () => setHeight(holder.current.offsetHeight));
  const shelf = shelfOf(app);
  const label = shelfLabel(shelf);
  return (
    <main className={styles.window}>
      <div ref={holder}>
        <motion.button
          type="button"
          className={styles.tab}
          style={{ width: tabWidth, paddingBlock: shoulderHeight }}
          aria-label={label}
          title={label}
          whileHover={still ? undefined : { x: lean.x }}
          transition={lean.transition}
          onClick={togglePopout}
        >
          <svg className={styles.outline} width={tabWidth} height={height} aria-hidden>
            {/* Goes on past the screen's edge, so that no gap opens when the tab moves. */}
            <path d={`${tabOutline(height)}H${2 * tabWidth}V0Z`} data-drawn-area />
          </svg>
          <HitAreas />
          <Marks shelf={shelf} />
        </motion.button>
      </div>
    </main>
  );
}

function HitAreas() {
  const areas = [
    { left: 0, top: shoulderHeight, bottom: shoulderHeight },
    ...shoulderBands.flatMap(({ offset, ...band }) => [
      { ...band, top: offset },
      { ...band, bottom: offset },
    ]),
  ];
  return areas.map((area, at) => (
    <span key={at} className={styles.area} style={area} data-hit-area />
  ));
}

function Marks({ shelf }: { shelf: Session[] }) {
  const waiting = countIn("needs_you", shelf);
  return (
    <span className={styles.marks}>
      {waiting > 0 && <span className={styles.badge}>{waiting}</span>}
      {shelf.slice(0, maxMarks).map(({ id, state }) => (
        <span key={id} className={styles.mark}>
          <StateDot state={state} id={id} size={state === "working" ? 14 : 9} />
        </span>
      ))}
      {shelf.length > maxMarks && <span className="muted">+{shelf.length - maxMarks}</span>}
      {shelf.length === 0 && <StateDot state="idle" size={9} />}
    </span>
  );
}
