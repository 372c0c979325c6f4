/**
 * Stands in for the application when the page runs in a plain browser. The address's `deck`
 * names the starting state, and `scan` how many milliseconds the chat list seems to load.
 */
import type { Shell } from "../backend/shell";
import { agentCommands } from "./agents";
import { chatCommands } from "./chatCommands";
import { home } from "./chats";
import { deckCommands } from "./deckCommands";
import { remoteCommands } from "./remoteCommands";
import { routineCommands } from "./routineCommands";
import { type Commands, type Context, snapshotOf, startingWorld, type World } from "./world";

type Handler = (payload: unknown) => void;

/** These open something outside the page, which here only the console gets to hear of. */
const openingCommands = [
  "open_link",
  "open_card_url",
  "open_session_link",
  "open_agent_app",
  "open_routine",
  "open_main",
  "open_claude_install",
  "open_antigravity_setup",
  "first_notification",
];

/** As over the real transport, the page gets its own copy of plain data. */
const overTheWire = <Value>(value: Value): Value => JSON.parse(JSON.stringify(value));

function noPictures(): never {
  throw "Pictures are not available in the sample.";
}

export class SampleBackend implements Shell, Context {
  readonly capabilities = {
    lid: true,
    antigravityCli: true,
    edgeTab: true,
    shortcut: true,
    notifications: true,
    tray: true,
  };
  readonly world: World;
  private readonly listeners = new Map<string, Set<Handler>>();
  private readonly commands: Commands;
  private published: string;

  constructor(query: URLSearchParams) {
    this.world = startingWorld(query.get("deck"));
    this.published = JSON.stringify(snapshotOf(this.world));
    const scanEnds = Date.now() + Number(query.get("scan"));
    this.commands = {
      ...deckCommands(this),
      ...chatCommands(this),
      ...routineCommands(this),
      ...agentCommands(this),
      ...remoteCommands(this),
      ...Object.fromEntries(
        openingCommands.map((name) => [name, (args: object) => console.info(name, args)]),
      ),
      sessions_loading: () => Date.now() < scanEnds,
      app_version: () => "Pelko 0.1.0",
      shortcut_status: () => null,
      save_reply_file: (headers: Record<string, string>) =>
        `${home}/.pelko/inbox/${headers["x-pelko-session"]}/${crypto.randomUUID().replaceAll("-", "")}.bin`,
      reply_thumbnail: noPictures,
      reply_image: noPictures,
      open_reply_image: noPictures,
    };
  }

  invoke: Shell["invoke"] = async (command, args = {}, options) => {
    const handler = this.commands[command];
    if (!handler) throw `Command ${command} not found`;
    // A real reply never comes within the call.
    await Promise.resolve();
    const result = handler(overTheWire(options?.headers ?? args) as never);
    this.publish();
    return result === undefined ? JSON.parse(this.published) : overTheWire(result);
  };

  listen(event: string, handler: Handler): () => void {
    const handlers = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, handlers.add(handler));
    return () => handlers.delete(handler);
  }

  channel(handler: Handler): unknown {
    return handler;
  }

  emit: Context["emit"] = (event, payload) => {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(overTheWire(payload));
  };

  later: Context["later"] = (delayMs, change) => {
    setTimeout(() => {
      change();
      this.publish();
    }, delayMs);
  };

  /** Tells the page of the snapshot, if it has changed. */
  publish(): void {
    const snapshot = snapshotOf(this.world);
    const text = JSON.stringify(snapshot);
    if (text === this.published) return;
    this.published = text;
    this.emit("state_changed", snapshot);
  }
}
