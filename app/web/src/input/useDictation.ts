import { useEffect, useEffectEvent, useState } from "react";
import { useShellEvent, useWindowEvent } from "../lib/hooks";
import { useOverlay } from "../ui/overlays";
import { Dictation, type DictationPhase } from "./dictation";

export type { DictationPhase } from "./dictation";

interface Handlers {
  onTranscript: (text: string) => void;
  onDictating: (on: boolean) => void;
  onError: (text: string) => void;
}

/** One dictation at a time, cancelled as soon as the user's attention leaves the field. */
export function useDictation({ onTranscript, onDictating, onError }: Handlers) {
  const [phase, setPhase] = useState<DictationPhase>();
  const transcript = useEffectEvent(onTranscript);
  const dictating = useEffectEvent(onDictating);
  const error = useEffectEvent(onError);
  const [dictation] = useState(
    () =>
      new Dictation({
        onPhase: setPhase,
        onTranscript: (text) => transcript(text),
        onDictating: (on) => dictating(on),
        onError: (text) => error(text),
      }),
  );

  const cancel = () => dictation.cancel();
  const active = phase !== undefined;
  useEffect(() => cancel, []);
  useOverlay(cancel, active);
  useShellEvent("popout_close", cancel);
  // Asking for the microphone takes the focus away while dictation starts.
  useWindowEvent("blur", cancel, { enabled: active && phase !== "Starting…" });
  useWindowEvent("visibilitychange", () => document.hidden && cancel(), { enabled: active });
  return { phase, toggle: () => dictation.toggle(), cancel };
}
