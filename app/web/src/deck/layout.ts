import { createContext, use } from "react";
import { navigate } from "../lib/router";

interface Layout {
  /** The pop-out's small form of the deck. */
  compact: boolean;
  /** Shows a route in the main window. */
  openRoute: (route: string) => void;
}

export const DeckLayout = createContext<Layout>({ compact: false, openRoute: navigate });

export const useDeckLayout = () => use(DeckLayout);

declare global {
  interface WindowEventMap {
    /** The room for a card has changed. */
    "pelko-card-room": Event;
  }
}

export const announceCardRoom = () => dispatchEvent(new Event("pelko-card-room"));
