import { Clock, Settings } from "lucide-react";
import type { ReactNode } from "react";
import { cx } from "../lib/dom";
import { navigate, routePath, useRoute } from "../lib/router";
import { counted } from "../lib/words";
import { PeerDecks } from "../peers/peerDecks";
import { IconButton, TextLink } from "../ui/Button";
import { StateDot, WordMark } from "../ui/marks";
import { useScreenEscape } from "../ui/overlays";
import { useApp } from "./appStore";
import styles from "./frame.module.css";

interface AppBarProps {
  /** Shown in the middle. */
  children?: ReactNode;
  /** Shown before the word mark. */
  lead?: ReactNode;
  computerMenu?: ReactNode;
  /** Set-up has nowhere else to go. */
  bare?: boolean;
}

/** The bar of a screen that has the whole window. */
export function AppBar({ children, lead, computerMenu, bare }: AppBarProps) {
  const path = routePath(useRoute());
  const updateAvailable = PeerDecks((state) => state.updateAvailable);
  const goes = (to: string, current = path === to) => ({
    className: styles.round,
    "aria-current": current ? ("page" as const) : undefined,
    onClick: () => navigate(path === to ? "/" : to),
  });
  return (
    <header className={styles.appBar} data-drag-region>
      <div>
        {lead}
        {bare ? (
          <span className={styles.home}>
            <WordMark />
          </span>
        ) : (
          <a className={styles.home} href="#/">
            <WordMark />
          </a>
        )}
      </div>
      <div>{children}</div>
      <div>
        {computerMenu}
        {!bare && (
          <>
            <IconButton icon={Clock} label="Routines" {...goes("/routines")} />
            <IconButton
              icon={Settings}
              label="Settings"
              {...goes("/settings", path === "/settings" || path === "/usage")}
            >
              {updateAvailable && (
                <span className={styles.badge}>
                  <StateDot state="finished" size={6} />
                </span>
              )}
            </IconButton>
          </>
        )}
      </div>
    </header>
  );
}

function DeckCount() {
  const count = useApp(({ app }) => app?.deck.length);
  if (count === undefined) return null;
  return count === 0 ? (
    <span className="muted">The deck is clear</span>
  ) : (
    <TextLink to="/">{counted(count, "card")} waiting</TextLink>
  );
}

/** A screen with its bar on top. */
export function Screen({ bar, children }: { bar: ReactNode; children?: ReactNode }) {
  return (
    <div className={styles.screen}>
      {bar}
      {children}
    </div>
  );
}

/** A screen's scrolling column; `centred` suits a single card or question. */
export function Column({
  centred,
  wide,
  children,
}: {
  centred?: boolean;
  wide?: boolean;
  children: ReactNode;
}) {
  return (
    <main className={styles.scroller}>
      <div
        className={cx(styles.column, centred && styles.centred, centred && !wide && styles.narrow)}
      >
        {children}
      </div>
    </main>
  );
}

/** A full-window page that Escape leaves for `back`. */
export function Page({
  back = "/",
  centred,
  children,
}: {
  back?: string;
  centred?: boolean;
  children: ReactNode;
}) {
  useScreenEscape(() => navigate(back));
  return (
    <Screen
      bar={
        <AppBar>
          <DeckCount />
        </AppBar>
      }
    >
      <Column centred={centred}>{children}</Column>
    </Screen>
  );
}
