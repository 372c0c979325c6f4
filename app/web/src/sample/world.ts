/** Everything that the sample back end keeps, and the named states in which it can start. */
import type {
  AppState,
  Card,
  DetectedAgent,
  Events,
  RemoteDevice,
  Session,
  Settings,
  ThreadItem,
} from "../backend/records";
import { isRequest } from "../deck/cards";
import { sampleAgents } from "./agents";
import { sampleCards as cards, setupCards } from "./cards";
import { liveChats, pastChats } from "./chats";
import { otherDevices } from "./devices";

export interface World {
  deck: Card[];
  skipped: Card[];
  sessions: Session[];
  past: Session[];
  archived: Session[];
  threads: Map<string, ThreadItem[]>;
  settings: Settings;
  agents: DetectedAgent[];
  devices: RemoteDevice[];
  answeredToday: number;
  archiveRevision: number;
  signedIn: boolean;
  restarted: boolean;
  leftCards?: AppState["leftCards"];
  /** Takes the last answer back, while that is still possible. */
  undo?: () => void;
}

/** What a family of sample commands works with. */
export interface Context {
  world: World;
  emit<Event extends keyof Events>(event: Event, payload: Events[Event]): void;
  /** Makes a change after a while, as an agent or a person would. */
  later(delayMs: number, change: () => void): void;
}

/** Handlers by command name. One that returns nothing answers with the snapshot. */
export type Commands = Record<string, (args: never) => unknown>;

type Start = (world: World) => void;

const withDeck =
  (...deck: Card[]): Start =>
  (world) =>
    void (world.deck = deck);

const withTasks =
  (done: number, total: number, ...deck: Card[]): Start =>
  (world) => {
    world.deck = deck;
    world.sessions.find(({ id }) => id === "migrate")!.taskProgress = { done, total };
  };

const unconnected: Start = (world) => {
  Object.assign(world, { sessions: [], past: [], answeredToday: 0, signedIn: false });
  for (const agent of world.agents) agent.connected = false;
};

const inSetup =
  (firstCard?: number): Start =>
  (world) => {
    unconnected(world);
    world.settings.setupDone = false;
    if (firstCard !== undefined) world.deck = setupCards("both", world.agents).slice(firstCard);
  };

const morning = withDeck(cards.command, cards.question, cards.summary, cards.actions, cards.brief);

const starts: Record<string, Start> = {
  morning,
  main: withDeck(cards.risky, cards.confirm, cards.brief),
  plan: withDeck(cards.plan),
  edits: withDeck(cards.edit),
  "edits-multi": withDeck(cards.edits),
  "tasks-card": withTasks(2, 5, cards.openQuestion),
  tasks: withTasks(2, 5),
  "tasks-done": withTasks(5, 5),
  "tasks-long": withTasks(9, 24),
  preview: withDeck(cards.picture),
  "preview-multi": withDeck(cards.pictures),
  question: withDeck(cards.question, cards.openQuestion),
  finished: withDeck(cards.summary, cards.confirm),
  empty: withDeck(),
  single: withDeck(cards.tiny),
  pair: withDeck(cards.confirm, cards.command),
  crowded(world) {
    Object.assign(world, { deck: Object.values(cards), past: pastChats(500) });
    world.settings.remoteEnabled = true;
    world.devices.push(...otherDevices());
  },
  routine: withDeck(cards.routineBrief, cards.routineFailed, cards.brief),
  restarted(world) {
    morning(world);
    world.restarted = true;
  },
  welcome: inSetup(),
  setup: inSetup(0),
  signedout: inSetup(1),
  unconnected,
  long: withDeck(cards.long),
  helped: withDeck(cards.helped),
  formatted: withDeck(cards.message),
  actions: withDeck(cards.actions),
  choices: withDeck(cards.choices),
  nosummary: withDeck(cards.noSummary),
};

export function startingWorld(name: string | null): World {
  const world: World = {
    deck: [],
    skipped: [],
    sessions: liveChats(),
    past: pastChats(30),
    archived: [],
    threads: new Map(),
    agents: sampleAgents(),
    settings: {
      launchAtLogin: false,
      edgeTab: true,
      setupDone: true,
      shortcut: "Control+Alt+Space",
      crossHelp: true,
      remoteEnabled: false,
      notifications: true,
    },
    devices: [
      {
        deviceId: "laptop",
        kind: "machine",
        name: "Laptop",
        fingerprint: "amber field north paper quiet wren",
        me: true,
        connected: true,
      },
    ],
    answeredToday: 7,
    archiveRevision: 0,
    signedIn: true,
    restarted: false,
  };
  (name !== null && Object.hasOwn(starts, name) ? starts[name]! : morning)(world);
  return world;
}

/** A chat that is not working is in the state that its card gives it. */
export function shownSessions({ sessions, deck, skipped }: World): Session[] {
  return sessions.map((session) => {
    const own = [...deck, ...skipped].filter(
      (card) => card.sessionId === session.id && !card.nonBlocking,
    );
    return own.length === 0
      ? session
      : { ...session, state: own.some(isRequest) ? "needs_you" : "finished" };
  });
}

export function snapshotOf(world: World): AppState {
  const { deck, skipped, settings, answeredToday, archiveRevision } = world;
  const sessions = shownSessions(world);
  const shelf = sessions.filter(({ state }) => state !== "idle").map(({ id }) => id);
  return {
    sessions,
    deck,
    skipped,
    settings,
    answeredToday,
    archiveRevision,
    shelf,
    canUndo: world.undo !== undefined,
    leftCards: world.leftCards,
  };
}
