import { ArrowLeft, PanelLeft } from "lucide-react";
import { createContext, type ReactNode, use, useEffect, useMemo, useRef, useState } from "react";
import { cx } from "../lib/dom";
import { useMediaQuery, useWindowEvent } from "../lib/hooks";
import { navigate } from "../lib/router";
import { readStored, writeStored } from "../lib/storage";
import { IconButton } from "../ui/Button";
import { useOverlay } from "../ui/overlays";
import styles from "./SidebarLayout.module.css";

const preferenceKey = "pelko.sidebar";

interface SidebarState {
  open: boolean;
  /** The window is narrow, so the sidebar floats over the screen. */
  drawer: boolean;
  toggle?: () => void;
}

const SidebarContext = createContext<SidebarState>({ open: false, drawer: false });

export const useSidebar = () => use(SidebarContext);

export function SidebarLayout({ sidebar, children }: { sidebar: ReactNode; children: ReactNode }) {
  const drawer = useMediaQuery("(max-width: 819px)");
  const [preferred, setPreferred] = useState(() => readStored(preferenceKey) !== "closed");
  const [pulledOut, setPulledOut] = useState(false);
  const floating = drawer && pulledOut;
  const aside = useRef<HTMLElement>(null);
  const dismiss = () => setPulledOut(false);

  useWindowEvent("hashchange", dismiss);
  useEffect(dismiss, [drawer]);
  useEffect(() => void (floating && aside.current?.querySelector("button")?.focus()), [floating]);
  useOverlay(dismiss, floating);

  const state = useMemo<SidebarState>(() => {
    if (drawer) return { open: pulledOut, drawer, toggle: () => setPulledOut(!pulledOut) };
    const toggle = () => {
      writeStored(preferenceKey, preferred ? "closed" : "open");
      setPreferred(!preferred);
    };
    return { open: preferred, drawer, toggle };
  }, [drawer, pulledOut, preferred]);

  return (
    <SidebarContext value={state}>
      <div className={styles.layout}>
        {floating && (
          <button
            type="button"
            className={styles.scrim}
            aria-label="Dismiss sidebar"
            tabIndex={-1}
            onClick={dismiss}
          />
        )}
        <aside
          ref={aside}
          id="sidebar"
          className={cx(styles.sidebar, drawer && styles.drawer)}
          hidden={!state.open}
          inert={!state.open}
        >
          {sidebar}
        </aside>
        <div className={cx(styles.screen, state.open && !drawer && styles.beside)} inert={floating}>
          {children}
        </div>
      </div>
    </SidebarContext>
  );
}

/** The deck's keys rest while focus is in the sidebar, so going to the deck takes it from there. */
export function takeKeysFromSidebar(): void {
  document.querySelector<HTMLElement>("#sidebar :focus")?.blur();
}

export function SidebarToggle() {
  const { open, toggle } = useSidebar();
  return (
    toggle && (
      <IconButton
        icon={PanelLeft}
        label={open ? "Hide sidebar" : "Show sidebar"}
        aria-expanded={open}
        aria-controls="sidebar"
        onClick={toggle}
      />
    )
  );
}

/** The bar of a screen beside the sidebar. Without the sidebar it holds the way back. */
export function ScreenHeader({ back = true, children }: { back?: boolean; children?: ReactNode }) {
  const { open, drawer } = useSidebar();
  return (
    <header className={cx(styles.header, back && styles.ruled)} data-drag-region>
      {(!open || drawer) && (
        <>
          <SidebarToggle />
          {back && (
            <IconButton
              icon={ArrowLeft}
              label="Back to Cards"
              title="Back to Cards (Esc)"
              onClick={() => navigate("/")}
            />
          )}
        </>
      )}
      {children}
    </header>
  );
}
