/** Puts the page's stores, fresh, on a sample back end whose commands a test can watch and break. */
import { afterEach, beforeEach, vi } from "vitest";
import type { Card, Session, SessionSummary } from "../../app/web/src/backend/records";
import { type Shell, standInForShell } from "../../app/web/src/backend/shell";
import { NoticeStore } from "../../app/web/src/chats/archive";
import { rowOfSession } from "../../app/web/src/chats/rows";
import { DraftStore } from "../../app/web/src/composer/drafts";
import { init } from "../../app/web/src/deck/snapshots";
import { AppStore } from "../../app/web/src/frame/appStore";
import { PeerDecks } from "../../app/web/src/peers/peerDecks";
import { chat } from "../../app/web/src/sample/chats";
import { SampleBackend } from "../../app/web/src/sample/SampleBackend";

let stop = () => {};

// One clock for the whole file, since the page remembers when things last happened.
vi.useFakeTimers();
beforeEach(() => void vi.advanceTimersByTime(60_000));
afterEach(() => {
  stop();
  vi.clearAllTimers();
});

/** Lets every promise that is ready run. */
export const settle = () => vi.advanceTimersByTimeAsync(0);

export const state = () => AppStore.getState();

export async function startPage(start: string | Card[]) {
  const backend = new SampleBackend(
    new URLSearchParams({ deck: typeof start === "string" ? start : "empty" }),
  );
  if (typeof start !== "string") backend.world.deck = [...start];
  const calls: { command: string; args: object | undefined }[] = [];
  const overrides = new Map<string, (proceed: () => Promise<unknown>) => Promise<unknown>>();
  const { invoke } = backend;
  backend.invoke = (command, args, options) => {
    calls.push({ command, args });
    const proceed = () => invoke(command, args, options);
    return overrides.get(command)?.(proceed) ?? proceed();
  };

  standInForShell(backend);
  AppStore.setState(AppStore.getInitialState(), true);
  PeerDecks.setState(PeerDecks.getInitialState(), true);
  NoticeStore.setState(NoticeStore.getInitialState(), true);
  DraftStore.setState({}, true);
  stop = init();
  await settle();

  return {
    world: backend.world,
    publish: () => backend.publish(),
    /** What the shell tells the page it can do; a test may change it, as the shell does. */
    capabilities: backend.capabilities as Shell["capabilities"],
    emit: backend.emit,
    /** The arguments of each call of `command` so far. */
    sent: (command: string) =>
      calls.filter((call) => call.command === command).map(({ args }) => args),
    fail: (command: string, error: string) => overrides.set(command, () => Promise.reject(error)),
    /** Has `command` answer `value`, as a command that the sample lacks would; `times` over. */
    answer: (command: string, value: unknown, times = Infinity) =>
      overrides.set(command, (proceed) => (times-- > 0 ? Promise.resolve(value) : proceed())),
    /**
     * Keeps calls of `command` from the back end until the returned function is called; then they
     * go on, or are refused with `refusal`.
     */
    hold(command: string, refusal?: string) {
      let release!: () => void;
      const released = new Promise<void>((resolve) => (release = resolve));
      overrides.set(command, (proceed) =>
        released.then(() => (refusal === undefined ? proceed() : Promise.reject(refusal))),
      );
      return release;
    },
  };
}

export function row(id: string, more: Partial<Session> = {}, minutesAgo = 0): SessionSummary {
  return rowOfSession(chat(id, "claude", "", id, "idle", minutesAgo, more));
}
