import { Maximize2, X } from "lucide-react";
import { useAnimate } from "motion/react";
import { useEffect, useState } from "react";
import { ignore } from "../backend/errors";
import type { AppState } from "../backend/records";
import { popoutIsOpen, reportPopoutPhase } from "../backend/windows";
import { NoticeStore } from "../chats/archive";
import { AnswerBar, SecondaryRow } from "../deck/AnswerControls";
import { UnsentNote } from "../deck/UnsentNote";
import { CardStack } from "../deck/CardStack";
import { announceCardRoom, DeckLayout } from "../deck/layout";
import { useDeckKeys } from "../deck/useDeckKeys";
import { AppStore, useApp } from "../frame/appStore";
import { ToastSlot } from "../frame/ToastSlot";
import { cx, hasCommandKey } from "../lib/dom";
import { useShellEvent, useWindowEvent } from "../lib/hooks";
import { keysText } from "../lib/keys";
import { IconButton } from "../ui/Button";
import { WordMark } from "../ui/marks";
import { usePanelAreas } from "./panelAreas";
import { watchOpening } from "./openWatchdog";
import styles from "./Popout.module.css";
import { PopoutEmpty } from "./PopoutEmpty";
import {
  askToClose,
  beginClosing,
  finishClosing,
  openInMain,
  openPanel,
  PopoutStore,
  resetPanel,
} from "./popoutPhase";

const compactDeck = { compact: true, openRoute: openInMain };
const away = { x: 28, scale: 0.96, opacity: 0 };
const inPlace = { x: 0, scale: 1, opacity: 1 };
const opening = { type: "spring", stiffness: 420, damping: 34 } as const;
const closing = { duration: 0.14, ease: [0.4, 0, 1, 1] } as const;

/** The page of the floating panel, in which the top card is answered over other windows. */
export function Popout() {
  const app = useApp((state) => state.app);
  const phase = PopoutStore((state) => state.phase);
  usePanelAreas();
  useShellEvent("popout_open", openPanel);
  useShellEvent("popout_close", beginClosing);
  useShellEvent("popout_reset", resetPanel);
  useEffect(() => void popoutIsOpen().then((open) => open && openPanel(), ignore), []);
  useEffect(() => void reportPopoutPhase(phase), [phase]);
  usePairingHandOver();
  return app && <FloatingPanel app={app} />;
}

/** Pairing a phone needs the main window's room. */
function usePairingHandOver(): void {
  const asked = useApp((state) => state.phonePairing);
  useEffect(() => {
    if (!asked) return;
    AppStore.setState({ phonePairing: false });
    openInMain("/?pair=phone");
  }, [asked]);
}

/** Returns the ref of an element that comes and goes with the phase. */
function usePhaseMotion() {
  const { phase, shownByHand } = PopoutStore();
  const [panel, animate] = useAnimate<HTMLElement>();
  useEffect(() => {
    if (shownByHand) return;
    if (phase === "open") {
      animate(panel.current, inPlace, opening);
      return watchOpening(panel.current, () => PopoutStore.setState({ shownByHand: true }));
    }
    let current = true;
    const leaving = animate(panel.current, away, phase === "closing" ? closing : { duration: 0 });
    void leaving.then(() => current && finishClosing());
    return () => void (current = false);
  }, [phase, shownByHand]);
  return panel;
}

function usePopoutKeys(enabled: boolean): void {
  useDeckKeys({ enabled, typesNote: true, onEscape: askToClose });
  useWindowEvent(
    "keydown",
    (event) => {
      if (!hasCommandKey(event) || event.key.toLowerCase() !== "j") return;
      event.preventDefault();
      openInMain("/");
    },
    { enabled },
  );
}

const hasRoom = () => innerWidth > 0 && innerHeight > 0;

/**
 * Whether the window has been given its size. Until the panel first shows it has none, and there
 * the card's row of buttons wraps to a line for each button; the web view may keep that height for
 * a card laid out so just before the showing, with the panel's foot left empty below the buttons.
 * So the deck is laid out only once the window has its size.
 */
function useWindowRoom(): boolean {
  const [room, setRoom] = useState(hasRoom);
  useWindowEvent("resize", () => setRoom(hasRoom()), { enabled: !room });
  // A size given after the first drawing but before the listening above began.
  useEffect(() => {
    if (!room && hasRoom()) setRoom(true);
  }, [room]);
  return room;
}

function FloatingPanel({ app }: { app: AppState }) {
  const { phase, shownByHand } = PopoutStore();
  const panel = usePhaseMotion();
  const room = useWindowRoom();
  const top = app.deck[0];
  usePopoutKeys(phase === "open");
  useWindowEvent("resize", announceCardRoom);
  return (
    <main className={cx(styles.window, top && styles.withCard)}>
      <section
        ref={panel}
        className={cx(styles.panel, shownByHand && styles.byHand)}
        aria-label="Pelko"
        data-phase={phase}
        data-deck
        data-hit-area
        data-drawn-area
      >
        <Header />
        {room && (
          <DeckLayout value={compactDeck}>
            <CardStack deck={app.deck}>{!top && <PopoutEmpty app={app} />}</CardStack>
            {top && (
              <div className={styles.controls}>
                <AnswerBar card={top} />
                <SecondaryRow card={top} />
              </div>
            )}
            <UnsentNote beside={top !== undefined} />
          </DeckLayout>
        )}
      </section>
    </main>
  );
}

function Header() {
  const toast = useApp((state) => state.toast);
  const notice = NoticeStore((state) => state.notice);
  return (
    <header className={styles.header}>
      <div>
        {!toast && !notice && <WordMark />}
        <ToastSlot placement="header" />
      </div>
      <IconButton
        icon={Maximize2}
        label="Open in Pelko"
        title={`Open in Pelko (${keysText("Control+KeyJ")})`}
        onClick={() => openInMain("/")}
      />
      <IconButton
        icon={X}
        label="Close"
        title={`Close (${keysText("Escape")})`}
        onClick={askToClose}
      />
    </header>
  );
}
