/** One dictation at a time from one input, over the shell's dictation commands. */
import { bridge, type DictationMessage } from "../backend/bridge";

export type DictationPhase = "Starting…" | "Listening…" | "Transcribing…";

export interface DictationHandlers {
  /** Nothing once the dictation has ended. */
  onPhase: (phase: DictationPhase | undefined) => void;
  onTranscript: (text: string) => void;
  onDictating: (on: boolean) => void;
  onError: (text: string) => void;
}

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

/** What reaches the input of a dictation that has ended, or was replaced, is dropped. */
export class Dictation {
  private stop: Stop | undefined;

  constructor(private readonly handlers: DictationHandlers) {}

  /** Starts listening, or, while listening, asks for the text of what was said. */
  toggle(): void {
    if (this.stop) {
      this.handlers.onPhase("Transcribing…");
      return this.stop(false);
    }
    this.handlers.onError("");
    this.handlers.onDictating(true);
    this.handlers.onPhase("Starting…");
    const mine: Stop = startDictation((message) => this.stop === mine && this.receive(message));
    this.stop = mine;
  }

  /** Ends it at once, without its text. */
  cancel(): void {
    if (!this.stop) return;
    this.stop(true);
    this.end();
  }

  private receive([kind, text]: DictationMessage): void {
    if (kind === "listening") return this.handlers.onPhase("Listening…");
    this.end();
    if (kind === "text") this.handlers.onTranscript(text);
    if (kind === "error") this.handlers.onError(text);
  }

  private end(): void {
    this.stop = undefined;
    this.handlers.onPhase(undefined);
    this.handlers.onDictating(false);
  }
}
