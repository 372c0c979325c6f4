/** The only module that knows how the desktop shell presents itself to the page. */
import type { Events } from "./records";

/** What this desktop can do. The page shows a feature only where it would work. */
export type Capability =
  | "dictation"
  | "lid"
  | "antigravityCli"
  | "edgeTab"
  | "shortcut"
  | "notifications"
  | "tray"
  | "titleBarOverlay";

/**
 * How a press of the global shortcut reaches the application: keys that it holds itself, the
 * desktop's portal, its entry in the desktop's keyboard settings, or a command that only the user
 * can bind.
 */
export type ShortcutRoute = "keys" | "portal" | "desktopSettings" | "command";

export interface RawBody {
  body?: Uint8Array;
  headers?: Record<string, string>;
}

export interface Shell {
  capabilities: Partial<Record<Capability, boolean>> & { shortcutRoute?: ShortcutRoute | null };
  /** The language tag by which the user's desktop writes times, where it gives one. */
  timeLocale?: string;
  /** Resolves to the command's JSON result or bytes; rejects with its error text or object. */
  invoke(command: string, args?: object, options?: RawBody): Promise<unknown>;
  /** Returns the function that stops listening. */
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** Makes a command argument through which messages reach `handler` in order. */
  channel(handler: (message: unknown) => void): unknown;
}

let shell = (globalThis as { pelko?: Shell }).pelko;

/** Whether the page runs inside the application rather than in a plain browser. */
export const isNative = shell !== undefined;

/** Gives a page outside the application something to talk to. */
export function standInForShell(standIn: Shell): void {
  shell = standIn;
}

function connected(): Shell {
  if (!shell) throw new Error("The page has no back end.");
  return shell;
}

export function can(capability: Capability): boolean {
  return connected().capabilities[capability] === true;
}

/** The locales to write times by: the user's own, else the page's. */
export function timeLocales(): string[] {
  return shell?.timeLocale ? [shell.timeLocale] : [];
}

export function shortcutRoute(): ShortcutRoute | undefined {
  return connected().capabilities.shortcutRoute ?? undefined;
}

export function invoke<Result = null>(
  command: string,
  args: object = {},
  options?: RawBody,
): Promise<Result> {
  return connected().invoke(command, args, options) as Promise<Result>;
}

export function listen<Event extends keyof Events>(
  event: Event,
  handler: (payload: Events[Event]) => void,
): () => void {
  return connected().listen(event, handler as (payload: unknown) => void);
}

export function channel<Message>(handler: (message: Message) => void): unknown {
  return connected().channel(handler as (message: unknown) => void);
}
