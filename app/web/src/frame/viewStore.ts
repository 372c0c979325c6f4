/** What floats over the main window, the switcher and the picture viewer, and how much moves. */
import { create } from "zustand";
import type { FileRef } from "../backend/records";

interface ViewState {
  switcher: { open: boolean; query: string };
  pictures: { files: FileRef[]; at: number } | null;
  /** Motion reduced whatever the system says. */
  reduce: boolean;
}

const closedSwitcher = { open: false, query: "" };

export const ViewStore = create<ViewState>(() => ({
  switcher: closedSwitcher,
  pictures: null,
  reduce: false,
}));

export const openSwitcher = (query = "") => ViewStore.setState({ switcher: { open: true, query } });
export const closeSwitcher = () => ViewStore.setState({ switcher: closedSwitcher });
export const setQuery = (query: string) =>
  ViewStore.setState(({ switcher }) => ({ switcher: { ...switcher, query } }));

/** Opens the viewer at `picture` among `files`, or on it alone when it is not one of them. */
export function openPictures(files: FileRef[], picture: FileRef): void {
  const at = files.findIndex((file) => file.id === picture.id && file.version === picture.version);
  ViewStore.setState({ pictures: at < 0 ? { files: [picture], at: 0 } : { files, at } });
}

export function stepPicture(delta: number): void {
  const { pictures } = ViewStore.getState();
  if (pictures?.files[pictures.at + delta])
    ViewStore.setState({ pictures: { ...pictures, at: pictures.at + delta } });
}

export const closePictures = () => ViewStore.setState({ pictures: null });

/** While on, the page's own animations end at once too: spinners stand still. */
export function setReduce(on: boolean): void {
  ViewStore.setState({ reduce: on });
  document.documentElement.toggleAttribute("data-reduce", on);
}

export function motionIsReduced(): boolean {
  return ViewStore.getState().reduce || matchMedia("(prefers-reduced-motion: reduce)").matches;
}
