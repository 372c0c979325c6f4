/** The made-up account's other computer, with its own cards, chats and folders. */
import type {
  Card,
  ComputerCommand,
  HostUpdate,
  Rpcs,
  Session,
  ThreadItem,
} from "../backend/records";
import { rowOfSession } from "../chats/rows";
import { lastName, parentFolder } from "../lib/paths";
import { sampleAgents } from "./agents";
import { sampleCards } from "./cards";
import { projectSnapshot, threadPage } from "./chatCommands";
import { chat, conversation, folderOf, home, minutesAgo, pastChats } from "./chats";
import { remoteStatusOf } from "./remoteCommands";
import type { Context } from "./world";

const machine = { id: "studio", name: "Studio" };
const folders = [`${home}/code`, `${home}/notes`, ...["atlas", "gateway"].map(folderOf)];
const pageItems = 40;

type Handlers = { [Method in keyof Rpcs]: (request: Rpcs[Method][0]) => Rpcs[Method][1] };

const asFolder = (path: string) => ({ name: lastName(path), path });

function cardOf(card: Card, { id, title, agent, project }: Session): Card {
  return { ...card, sessionId: id, sessionTitle: title, agent, project, revision: "1", machine };
}

export function studioComputer({ world, emit }: Context): (command: ComputerCommand) => unknown {
  const render = chat("render", "codex", "atlas", "Render the map tiles", "needs_you", 8);
  const cleanUp = chat("clean-up", "claude", "atlas", "Free up the render cache", "finished", 21);
  const index = chat("index", "claude", "", "Index the field notes", "working", 3);
  const sessions = [render, index, cleanUp];
  const past = pastChats(60);
  const cards = [cardOf(sampleCards.risky, render), cardOf(sampleCards.actions, cleanUp)];
  const answers = new Map([[sampleCards.actions.id, "skip"]]);
  const threads = new Map<string, ThreadItem[]>();

  const sessionOf = (sessionId: string) => {
    const session = [...sessions, ...past].find(({ id }) => id === sessionId);
    if (!session) throw "That session is gone.";
    return session;
  };
  const threadOf = (sessionId: string) => {
    if (!threads.has(sessionId)) threads.set(sessionId, conversation(sessionOf(sessionId), 1));
    return threads.get(sessionId)!;
  };
  const say = (sessionId: string, text: string) =>
    threadOf(sessionId).push({ id: crypto.randomUUID(), role: "user", text, at: minutesAgo(0) });
  const setUpdate = (state: HostUpdate["state"]) => {
    const update = world.devices.find(({ deviceId }) => deviceId === machine.id)?.hostUpdate;
    if (update) update.state = state;
    emit("remote_changed", remoteStatusOf(world));
    return {};
  };

  const handlers: Handlers = {
    deck: () => ({
      machine,
      sessions,
      deck: cards.filter(({ id }) => !answers.has(id)),
      skipped: cards.filter(({ id }) => answers.get(id) === "skip"),
      desktopControl: true,
    }),
    completions: () => ({ items: [] }),
    thread_page: ({ sessionId, before }) => ({
      page: threadPage(threadOf(sessionId), before, pageItems),
    }),
    thread_preview: ({ sessionId }) => ({ page: threadPage(threadOf(sessionId), null, pageItems) }),
    project_snapshot: ({ request }) => ({
      snapshot: projectSnapshot(
        sessions.map(rowOfSession),
        new Map([[render.cwd, render.project]]),
        request,
      ),
    }),
    search_sessions({ query, limit, before }) {
      const found = [...sessions, ...past].filter(({ title }) =>
        title?.toLowerCase().includes(query.toLowerCase()),
      );
      const end = Number(before ?? 0) + limit;
      return {
        sessions: found.slice(end - limit, end).map(rowOfSession),
        before: end < found.length ? String(end) : undefined,
      };
    },
    machine_info: () => ({
      agents: sampleAgents(),
      recentFolders: [asFolder(folderOf("gateway"))],
    }),
    list_folders({ path = home }) {
      if (path !== home && !folders.includes(path)) throw "That folder is unavailable.";
      const within = folders.filter((folder) => parentFolder(folder) === path).map(asFolder);
      return {
        listing: {
          path,
          parent: path === home ? undefined : parentFolder(path),
          folders: within,
          truncated: false,
        },
      };
    },
    new_agent({ agent, folder, prompt }) {
      const session = chat(
        crypto.randomUUID(),
        agent,
        folder && lastName(folder),
        prompt,
        "working",
        0,
      );
      sessions.unshift(session);
      threads.set(session.id, []);
      say(session.id, prompt);
      return { sessionId: session.id };
    },
    send_message: ({ sessionId, text }) => ({ ok: say(sessionId, text) > 0 }),
    stop_session({ sessionId }) {
      Object.assign(sessionOf(sessionId), {
        state: "idle",
        canReply: true,
        canInterject: false,
        canStop: false,
      });
      return { ok: true };
    },
    start_update: () => setUpdate("waiting"),
    cancel_update: () => setUpdate("ready"),
    follow_up: notInSample,
    edit_project: notInSample,
  };

  return (command) => {
    if (command.op === "answer") answers.set(command.answer.cardId, command.answer.action);
    if (command.op === "undo") answers.delete(command.cardId);
    if (command.op !== "rpc") return null;
    const { method } = command.request;
    return {
      kind: method === "thread_preview" ? "thread_page" : method,
      ...handlers[method](command.request as never),
    };
  };
}

function notInSample(): never {
  throw "That is not available in the sample.";
}
