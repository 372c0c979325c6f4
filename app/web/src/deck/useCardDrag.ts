import { animate, type MotionValue } from "motion/react";
import { type PointerEvent, type RefObject, useEffect, useEffectEvent, useRef } from "react";
import { haptic } from "../backend/windows";
import { AppStore, topCard } from "../frame/appStore";
import { isWithin } from "../lib/dom";
import { main, skip } from "./answering";
import { setExitVelocity, setIntent } from "./editing";
import { mainLabel } from "./labels";
import { type Gesture, thresholdOfWidth, throwDirection, Trail, WheelSwipes } from "./swipe";

const springBack = { type: "spring", stiffness: 640, damping: 42 } as const;
const undraggable =
  "button, a, input, textarea, select, label, summary, .select-text, [data-no-drag]";

const wheelSwipes = new WheelSwipes();

/** What a swipe to the right would do right now. */
function currentOffer(): string | undefined {
  const card = topCard();
  return card && `${card.id} ${mainLabel(card, AppStore.getState().ui)}`;
}

function scrollsSideways(target: EventTarget | null, within: Element): boolean {
  for (
    let element = target as Element | null;
    element && element !== within;
    element = element.parentElement
  ) {
    if (
      element.scrollWidth > element.clientWidth + 1 &&
      /auto|scroll/.test(getComputedStyle(element).overflowX)
    )
      return true;
  }
  return false;
}

/** Lets the user throw the card by pointer or trackpad. Returns the card's pointer handlers. */
export function useCardDrag(
  element: RefObject<HTMLElement | null>,
  x: MotionValue<number>,
  onDragging: (dragging: boolean) => void,
) {
  const begin = (): Gesture => {
    const offer = currentOffer();
    const threshold = element.current!.offsetWidth * thresholdOfWidth;
    x.stop();
    return {
      move(offset) {
        onDragging(true);
        x.set(offset);
        const intent = offset > threshold ? "primary" : offset < -threshold ? "skip" : null;
        if (intent === AppStore.getState().intent) return;
        setIntent(intent);
        if (intent) haptic();
      },
      async release(speed) {
        const direction = offer === currentOffer() && throwDirection(x.get(), speed, threshold);
        setExitVelocity(speed);
        const sent = direction && (await (direction === "right" ? main() : skip())) === "sent";
        setExitVelocity(0);
        setIntent(null);
        if (!sent) void animate(x, 0, springBack).then(() => onDragging(false));
        return Boolean(sent);
      },
    };
  };

  const onWheel = useEffectEvent((event: WheelEvent) => {
    if (event.ctrlKey) return;
    if (
      wheelSwipes.take(event, () =>
        scrollsSideways(event.target, element.current!) ? undefined : begin(),
      )
    )
      event.preventDefault();
  });
  useEffect(() => {
    const listening = new AbortController();
    element.current!.addEventListener("wheel", (event) => onWheel(event), {
      passive: false,
      signal: listening.signal,
    });
    return () => listening.abort();
  }, [element]);

  const press = useRef<{ from: number; trail: Trail; gesture: Gesture }>(undefined);
  const follow = ({ clientX, timeStamp }: PointerEvent) => {
    if (!press.current) return;
    const offset = clientX - press.current.from;
    press.current.trail.add(timeStamp, offset);
    press.current.gesture.move(offset);
  };
  const release = (speed = 0) => {
    void press.current?.gesture.release(speed);
    press.current = undefined;
    delete element.current?.dataset.held;
  };
  return {
    onPointerDown(event: PointerEvent<HTMLElement>) {
      if (event.button !== 0 || isWithin(event.target, undraggable)) return;
      event.currentTarget.setPointerCapture(event.pointerId);
      // A card on the move would otherwise select the agent's text that passes under the pointer.
      event.currentTarget.dataset.held = "";
      document.getSelection()?.removeAllRanges();
      press.current = { from: event.clientX, trail: new Trail(), gesture: begin() };
    },
    onPointerMove: follow,
    onPointerUp(event: PointerEvent) {
      follow(event);
      release(press.current?.trail.speed());
    },
    onPointerCancel() {
      press.current?.gesture.move(0);
      release();
    },
  };
}
