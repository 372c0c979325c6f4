import { useEffect, useEffectEvent, useRef, useState } from "react";
import { bridge, type DictationMessage } from "../backend/bridge";
import { useShellEvent, useWindowEvent } from "../lib/hooks";
import { useOverlay } from "../ui/overlays";

type Stop = (cancel: boolean) => void;

/** Starts listening and returns the function that stops. Failures arrive as messages. */
function startDictation(onMessage: (message: DictationMessage) => void): Stop {
  const token = crypto.getRandomValues(new Uint32Array(1))[0]!;
  const started = bridge
    .startDictation(token, onMessage)
    .catch(() => onMessage(["error", "Couldn’t start dictation."]));
  return (cancel) =>
    void started
      .then(() => bridge.stopDictation(token, cancel))
      .catch(() => onMessage(["error", "Couldn’t finish dictation."]));
}

export type DictationPhase = "Starting…" | "Listening…" | "Transcribing…";

interface Handlers {
  onTranscript: (text: string) => void;
  onDictating: (on: boolean) => void;
  onError: (text: string) => void;
}

/** One dictation at a time, cancelled as soon as the user's attention leaves the field. */
export function useDictation({ onTranscript, onDictating, onError }: Handlers) {
  const [phase, setPhase] = useState<DictationPhase>();
  const stop = useRef<Stop>(undefined);

  const end = () => {
    stop.current = undefined;
    setPhase(undefined);
    onDictating(false);
  };
  const cancel = () => {
    if (!stop.current) return;
    stop.current(true);
    end();
  };
  const handle = useEffectEvent(([kind, text]: DictationMessage) => {
    if (kind === "listening") return setPhase("Listening…");
    end();
    if (kind === "text") onTranscript(text);
    if (kind === "error") onError(text);
  });

  const toggle = () => {
    if (stop.current) {
      setPhase("Transcribing…");
      return stop.current(false);
    }
    onError("");
    onDictating(true);
    setPhase("Starting…");
    const mine: Stop = startDictation((message) => stop.current === mine && handle(message));
    stop.current = mine;
  };

  const active = phase !== undefined;
  const leave = useEffectEvent(cancel);
  useEffect(() => () => leave(), []);
  useOverlay(cancel, active);
  useShellEvent("popout_close", cancel);
  // Asking for the microphone takes the focus away while dictation starts.
  useWindowEvent("blur", cancel, { enabled: active && phase !== "Starting…" });
  useWindowEvent("visibilitychange", () => document.hidden && cancel(), { enabled: active });
  return { phase, toggle, cancel };
}
