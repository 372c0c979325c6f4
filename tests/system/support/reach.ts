/**
 * Runs in the page: the controls that lie outside the window where nothing that scrolls can bring
 * them in, named as the page names them.
 */
export function outOfReach(): string[] {
  const scrolls = (element: Element) => {
    const { overflowX, overflowY } = getComputedStyle(element);
    return (
      (/auto|scroll/.test(overflowY) && element.scrollHeight > element.clientHeight) ||
      (/auto|scroll/.test(overflowX) && element.scrollWidth > element.clientWidth)
    );
  };
  const scrollsInto = (control: Element) => {
    for (let up = control.parentElement; up; up = up.parentElement) if (scrolls(up)) return true;
    return false;
  };
  return [...document.querySelectorAll<HTMLElement>("button, a[href], input, textarea, select")]
    .filter((control) => control.offsetWidth > 0 && !control.closest("[inert]"))
    .filter((control) => {
      const box = control.getBoundingClientRect();
      const shows = box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight;
      return !(shows && box.right <= innerWidth) && !scrollsInto(control);
    })
    .map((control) => control.ariaLabel || control.innerText.trim() || control.outerHTML);
}
