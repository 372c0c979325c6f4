import { refreshPointer } from "../backend/windows";

/**
 * The toolkit shows the tooltip of what lies under the pointer, and looks again only when the
 * pointer moves. So the tooltip of a button that went, or changed its title, under a resting
 * pointer would stay on the screen, maybe over another label. The shell is asked to look again.
 */
export function dropStaleTooltips(): void {
  let titled: Element | null = null;
  let title: string | null = null;
  addEventListener(
    "pointerover",
    ({ target }) => {
      titled = target instanceof Element ? target.closest("[title]") : null;
      title = titled?.getAttribute("title") ?? null;
    },
    { capture: true, passive: true },
  );
  // Left for another window, the pointer no longer shows this page's tooltips.
  addEventListener("pointerout", ({ relatedTarget }) => relatedTarget || (titled = null), {
    capture: true,
    passive: true,
  });
  new MutationObserver(() => {
    if (!titled || (titled.isConnected && titled.getAttribute("title") === title)) return;
    titled = null;
    refreshPointer();
  }).observe(document, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["title"],
  });
}
