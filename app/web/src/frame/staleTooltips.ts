import { refreshPointer } from "../backend/windows";

/**
 * The toolkit shows the tooltip of what lies under the pointer, and looks again only when the
 * pointer moves. So the tooltip of a button that went, changed its title or was covered, as by
 * the menu that it opened, under a resting pointer would stay on the screen, maybe over another
 * label. The shell is asked to look again.
 */
export function dropStaleTooltips(): void {
  /** The pointer is over this page, which then sees where it is. */
  let inside = false;
  let titled: Element | null = null;
  let title: string | null = null;
  let pointer = { x: 0, y: 0 };
  let looking = false;
  const titledAt = ({ x, y }: typeof pointer) =>
    document.elementFromPoint(x, y)?.closest("[title]") ?? null;
  addEventListener(
    "pointerover",
    ({ target, clientX, clientY }) => {
      inside = true;
      pointer = { x: clientX, y: clientY };
      titled = target instanceof Element ? target.closest("[title]") : null;
      title = titled?.getAttribute("title") ?? null;
    },
    { capture: true, passive: true },
  );
  addEventListener(
    "pointermove",
    ({ clientX, clientY }) => (pointer = { x: clientX, y: clientY }),
    {
      capture: true,
      passive: true,
    },
  );
  // Left for another window, the pointer no longer shows this page's tooltips.
  addEventListener(
    "pointerout",
    ({ relatedTarget }) => {
      if (relatedTarget) return;
      inside = false;
      titled = null;
    },
    { capture: true, passive: true },
  );
  const lookAgain = () => {
    looking = false;
    if (!inside) return;
    const now = titledAt(pointer);
    const nowTitle = now?.getAttribute("title") ?? null;
    if (now === titled && nowTitle === title) return;
    // What lies under the pointer now is followed in turn: the toolkit may show its tooltip
    // without the pointer moving, and that one must go with it too.
    const mayShow = titled !== null;
    titled = now;
    title = nowTitle;
    if (mayShow) refreshPointer();
  };
  new MutationObserver(() => {
    if (!inside || looking) return;
    // Once the page has been laid out anew, so that what lies under the pointer is known.
    looking = true;
    requestAnimationFrame(lookAgain);
  }).observe(document, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["title"],
  });
}
