import {
  type DependencyList,
  type RefObject,
  useCallback,
  useEffect,
  useEffectEvent,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";
import { errorText } from "../backend/errors";
import type { Events } from "../backend/records";
import { listen } from "../backend/shell";

type PageEvents = WindowEventMap & DocumentEventMap;

/** Listens to a DOM event that reaches the window, always with the newest `handler`. */
export function useWindowEvent<Type extends keyof PageEvents>(
  type: Type,
  handler: (event: PageEvents[Type]) => void,
  { capture = false, enabled = true } = {},
): void {
  const handle = useEffectEvent(handler);
  useEffect(() => {
    if (!enabled) return;
    const listener = (event: Event) => handle(event as PageEvents[Type]);
    addEventListener(type, listener, capture);
    return () => removeEventListener(type, listener, capture);
  }, [type, capture, enabled]);
}

/** Listens to an event of the back end, always with the newest `handler`. */
export function useShellEvent<Event extends keyof Events>(
  event: Event,
  handler: (payload: Events[Event]) => void,
): void {
  const handle = useEffectEvent(handler);
  useEffect(() => listen(event, (payload) => handle(payload)), [event]);
}

export function useOnVisible(handler: () => void): void {
  useWindowEvent("visibilitychange", () => document.hidden || handler());
}

/** Calls `tick` every `intervalMs`, or never when that is null. Calls do not overlap. */
export function useInterval(tick: () => unknown, intervalMs: number | null): void {
  const run = useEffectEvent(tick);
  useEffect(() => {
    if (intervalMs === null) return;
    let running = false;
    const timer = setInterval(async () => {
      if (running) return;
      running = true;
      try {
        await run();
      } finally {
        running = false;
      }
    }, intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
}

/** The time, read again every `intervalMs`, for relative times. */
export function useClockNow(intervalMs = 30_000): number {
  const [now, setNow] = useState(Date.now);
  useInterval(() => setNow(Date.now()), intervalMs);
  return now;
}

export function useMediaQuery(query: string): boolean {
  const subscribe = useCallback(
    (onChange: () => void) => {
      const list = matchMedia(query);
      list.addEventListener("change", onChange);
      return () => list.removeEventListener("change", onChange);
    },
    [query],
  );
  return useSyncExternalStore(subscribe, () => matchMedia(query).matches);
}

/** Calls `onResize` once the element is laid out and whenever its size changes. */
export function useResize(ref: RefObject<Element | null>, onResize: () => void): void {
  const handle = useEffectEvent(onResize);
  useLayoutEffect(() => {
    if (!ref.current) return;
    const observer = new ResizeObserver(() => handle());
    observer.observe(ref.current);
    return () => observer.disconnect();
  }, [ref]);
}

export interface Loaded<Data> {
  /** The last answer; it stays while a reload runs or fails. */
  data?: Data;
  error?: string;
  loading: boolean;
}

/**
 * Asks the back end on mount, when `inputs` change and on `reload`; only the answer to the newest
 * request counts. A null `load` asks nothing.
 */
export function useLoaded<Data>(load: (() => Promise<Data>) | null, inputs: DependencyList = []) {
  const [state, setState] = useState<Loaded<Data>>({ loading: load !== null });
  const newest = useRef(0);

  const reload = async (request = load) => {
    if (!request) return;
    const turn = ++newest.current;
    setState((last) => ({ ...last, loading: true }));
    try {
      const data = await request();
      if (turn === newest.current) setState({ data, loading: false });
    } catch (error) {
      if (turn === newest.current)
        setState(({ data }) => ({ data, error: errorText(error), loading: false }));
    }
  };
  const set = (data: Data) => {
    newest.current++;
    setState({ data, loading: false });
  };

  useEffect(() => {
    void reload();
    return () => void newest.current++;
  }, [load === null, ...inputs]);
  return { ...state, reload, set };
}

/** Runs the user's actions one at a time and keeps the text of the last failure. */
export function useAction(describe: (error: unknown) => string = errorText) {
  const [state, setState] = useState({ busy: false, error: "" });
  const running = useRef(false);

  /** Resolves to whether `action` ran and succeeded. */
  const run = async (action: () => Promise<unknown>): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    setState({ busy: true, error: "" });
    try {
      await action();
      setState({ busy: false, error: "" });
      return true;
    } catch (error) {
      setState({ busy: false, error: describe(error) });
      return false;
    } finally {
      running.current = false;
    }
  };
  const clear = () => setState(({ busy }) => ({ busy, error: "" }));
  return { ...state, run, clear };
}

/** `value`, at most once every `delayMs`: a burst of changes arrives as one. */
export function useBatched<Value>(value: Value, delayMs: number): Value {
  const [shown, setShown] = useState(value);
  const catchUp = useEffectEvent(() => setShown(value));
  const isBehind = shown !== value;
  useEffect(() => {
    if (!isBehind) return;
    const timer = setTimeout(() => catchUp(), delayMs);
    return () => clearTimeout(timer);
  }, [isBehind, shown, delayMs]);
  return shown;
}
