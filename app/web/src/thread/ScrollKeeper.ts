/** Follows the end of a conversation while the user is there, and holds their place when not. */
import { createStore } from "zustand";
import type { ThreadItem } from "../backend/records";
import { motionIsReduced } from "../frame/viewStore";
import { LruCache } from "./LruCache";

/** `reply` is `away` with an agent's message that the user has not seen. */
export type ScrollMode = "restoring" | "end" | "reply" | "away";

/** The first item in view, how far its top is from the viewport's, and how many items follow. */
interface Anchor {
  id: string;
  offset: number;
  remaining: number;
}

interface Position {
  anchor: Anchor;
  lastSeen?: ThreadItem;
  unread: boolean;
}

const savedPositions = new LruCache<Position>(32);
const glide = { leastPx: 3, mostPx: 96, share: 0.65 };
const restoring = { spareItems: 80, itemsPerPage: 20, sparePages: 3 };

export interface Paging {
  settled: boolean;
  ready: boolean;
  loadingOlder: boolean;
  before?: string;
  error?: string;
  olderError?: string;
  loadOlder(): void;
}

export class ScrollKeeper {
  readonly store;
  private viewport!: HTMLElement;
  /** Holds one element for each item, in order. */
  private list!: HTMLElement;
  private items: ThreadItem[] = [];
  private anchor?: Anchor;
  private lastSeen?: ThreadItem;
  private lastTop = 0;
  private glideFrame = 0;
  private readonly saved?: Position;
  private readonly askedCursors = new Set<string>();

  constructor(private readonly key: string) {
    this.saved = savedPositions.peek(key);
    this.lastSeen = this.saved?.lastSeen;
    this.store = createStore<ScrollMode>(() => (this.saved ? "restoring" : "end"));
  }

  private get mode(): ScrollMode {
    return this.store.getState();
  }

  private set mode(mode: ScrollMode) {
    this.store.setState(mode, true);
  }

  /** Returns the function that saves the position on leaving. */
  attach(viewport: HTMLElement, list: HTMLElement): () => void {
    Object.assign(this, { viewport, list });
    return () => {
      this.stopGliding();
      const { anchor, lastSeen, mode } = this;
      if (mode === "end") savedPositions.delete(this.key);
      else if (anchor) savedPositions.set(this.key, { anchor, lastSeen, unread: mode === "reply" });
    };
  }

  /** Call once `items` are in the document. */
  show(items: ThreadItem[], paging: Paging): void {
    this.items = items;
    if (this.mode === "restoring") this.restore(paging);
    const last = items.findLast(({ role }) => role === "agent");
    const isNews = last !== undefined && this.isNews(last);
    if (this.mode === "end") this.lastSeen = last;
    else if (isNews && this.mode === "away") this.mode = "reply";
    this.reflow(isNews);
  }

  /** Returns whether the user moved up. */
  scrolled(): boolean {
    const top = this.viewport.scrollTop;
    if (this.mode === "restoring" || top === this.lastTop) return false;
    const movedUp = top < this.lastTop;
    this.lastTop = top;
    if (this.distanceToEnd() < 1) this.follow();
    else if (movedUp || this.mode !== "end") this.hold();
    return movedUp;
  }

  /** Stops following, so that what the user is looking at stays where it is. */
  hold(): void {
    this.stopGliding();
    this.anchor = this.firstInView();
    if (this.mode === "end") this.mode = "away";
  }

  /** Call after anything that may have moved the content. */
  reflow(smoothly = false): void {
    if (this.mode === "restoring") return;
    // The scroll event of the user's last move may not have arrived yet.
    if (this.mode === "end") this.scrolled();
    if (this.mode === "end" && this.isSelecting()) this.hold();
    if (this.mode !== "end") return this.keepAnchor();

    const distance = this.distanceToEnd();
    const glides =
      (smoothly || this.glideFrame !== 0) &&
      distance > glide.leastPx &&
      distance <= glide.mostPx &&
      !motionIsReduced();
    this.stopGliding();
    if (glides) this.glideFrame = requestAnimationFrame(this.glideStep);
    else this.scrollTo(this.viewport.scrollHeight);
  }

  readonly jumpToLatest = (): void => {
    this.follow();
    this.scrollTo(this.viewport.scrollHeight);
  };

  private follow(): void {
    this.mode = "end";
    this.lastSeen = this.items.findLast(({ role }) => role === "agent");
  }

  private isNews(last: ThreadItem): boolean {
    const seen = this.lastSeen;
    if (!seen || seen.id === last.id) return !seen || last.text.length > seen.text.length;
    return this.items.some(({ id }) => id === seen.id) || last.at > seen.at;
  }

  /** Loads older pages until the saved anchor is among the items, within limits. */
  private restore({
    settled,
    ready,
    loadingOlder,
    before,
    error,
    olderError,
    loadOlder,
  }: Paging): void {
    const { anchor, unread } = this.saved!;
    if (!settled) return;
    if (this.items.some(({ id }) => id === anchor.id)) {
      this.anchor = anchor;
      this.mode = unread ? "reply" : "away";
      return;
    }
    if (loadingOlder || (!ready && !error)) return;
    const inReach =
      this.items.length <= anchor.remaining + restoring.spareItems &&
      this.askedCursors.size < anchor.remaining / restoring.itemsPerPage + restoring.sparePages;
    if (!before || !inReach || error || olderError || this.askedCursors.has(before))
      return this.jumpToLatest();
    this.askedCursors.add(before);
    loadOlder();
  }

  private keepAnchor(): void {
    const { anchor } = this;
    const element = this.itemElements()[this.items.findIndex(({ id }) => id === anchor?.id)];
    if (anchor && element)
      this.scrollTo(this.viewport.scrollTop + this.offsetOf(element) - anchor.offset);
    if (this.distanceToEnd() < 1 && !this.isSelecting()) this.follow();
  }

  private firstInView(): Anchor | undefined {
    const children = this.itemElements();
    let [low, high] = [0, children.length - 1];
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.offsetOf(children[middle]!) + children[middle]!.clientHeight > 0) high = middle;
      else low = middle + 1;
    }
    const item = this.items[low];
    return (
      item && {
        id: item.id,
        offset: this.offsetOf(children[low]!),
        remaining: this.items.length - low,
      }
    );
  }

  private itemElements() {
    return this.list.querySelectorAll("[data-role]");
  }

  private offsetOf(element: Element): number {
    return element.getBoundingClientRect().top - this.viewport.getBoundingClientRect().top;
  }

  private distanceToEnd(): number {
    const { scrollHeight, scrollTop, clientHeight } = this.viewport;
    return scrollHeight - scrollTop - clientHeight;
  }

  private isSelecting(): boolean {
    const selection = getSelection();
    return (
      selection !== null && !selection.isCollapsed && this.viewport.contains(selection.anchorNode)
    );
  }

  private scrollTo(top: number): void {
    this.viewport.scrollTop = top;
    this.lastTop = this.viewport.scrollTop;
  }

  private readonly glideStep = (): void => {
    const distance = this.distanceToEnd();
    const arrived = distance < glide.leastPx;
    this.scrollTo(
      arrived ? this.viewport.scrollHeight : this.viewport.scrollTop + distance * glide.share,
    );
    this.glideFrame = arrived ? 0 : requestAnimationFrame(this.glideStep);
  };

  private stopGliding(): void {
    cancelAnimationFrame(this.glideFrame);
    this.glideFrame = 0;
  }
}
