import type {
  AgentKind,
  Card,
  FollowUpAction,
  ProjectEdit,
  ProjectGroup,
  ProjectQuery,
  ProjectSnapshot,
  Session,
  SessionSummary,
  ThreadItem,
  ThreadPage,
} from "../backend/records";
import { groupBy, rankedBy } from "../lib/data";
import { newestFirst, urgency } from "../chats/rows";
import { lastName } from "../lib/paths";
import { chat, conversation, folderOf, home, minutesAgo } from "./chats";
import { type Commands, type Context, shownSessions, type World } from "./world";

const turnMs = 4000;
const links = [{ id: "agent", label: "Open in its app" }];
const completions = {
  "/": [
    { name: "review", description: "Review the changes on this branch" },
    { name: "compact", description: "Summarise the conversation so far" },
    { name: "release-notes" },
  ],
  "@": [
    "README.md",
    "src/checkout/total.ts",
    "src/checkout/useQuote.ts",
    "tests/checkout.spec.ts",
  ].map((name) => ({ name })),
};

type ForChat = { sessionId: string };

function findChat({ sessions, past, archived }: World, id: string): Session | undefined {
  return [...sessions, ...past, ...archived].find((session) => session.id === id);
}

function requireChat(world: World, id: string): Session {
  const session = findChat(world, id);
  if (!session) throw "That session is gone.";
  return session;
}

function threadOf(world: World, session: Session): ThreadItem[] {
  if (!world.threads.has(session.id))
    world.threads.set(session.id, conversation(session, session.id === "limits" ? 120 : 1));
  return world.threads.get(session.id)!;
}

function addItem(
  { world, emit }: Context,
  session: Session,
  role: ThreadItem["role"],
  text: string,
): void {
  const settled = threadOf(world, session).map((item) => ({ ...item, live: undefined }));
  world.threads.set(session.id, [
    ...settled,
    { id: `item-${settled.length}`, role, text, at: minutesAgo(0) },
  ]);
  emit("thread_changed", session.id);
}

function setWorking(session: Session, working: boolean): void {
  Object.assign(session, {
    state: working ? "working" : "idle",
    since: minutesAgo(0),
    lastActive: minutesAgo(0),
    canStop: working,
    canInterject: working,
    canReply: !working,
  });
}

/** The agent takes a message, works for a moment and finishes with a card. */
export function tellAgent(context: Context, session: Session, text: string): void {
  const { world } = context;
  if (!world.sessions.includes(session)) world.sessions.push(session);
  world.past = world.past.filter((other) => other !== session);
  world.deck = world.deck.filter((card) => card.sessionId !== session.id);
  addItem(context, session, "user", text);
  setWorking(session, true);
  context.later(turnMs, () => {
    if (session.state !== "working") return;
    const { id: sessionId, agent, project } = session;
    const body = "That is done, and the tests still pass.";
    addItem(context, session, "agent", body);
    setWorking(session, false);
    world.deck.push({
      id: crypto.randomUUID(),
      kind: "finished",
      createdAt: minutesAgo(0),
      title: "Done as you asked",
      body,
      sessionId,
      agent,
      project,
      primary: { label: "Done" },
      allowNote: true,
    });
  });
}

function rowsOf(sessions: Session[], live: boolean, cards: Card[] = []): SessionSummary[] {
  return sessions.map((session) => {
    const card = cards.find(({ sessionId }) => sessionId === session.id);
    return {
      ...session,
      title: session.title ?? "",
      lastActive: session.lastActive ?? session.since,
      live,
      archiveCard: card && { id: card.id, createdAt: card.createdAt },
    };
  });
}
const allRows = (world: World) =>
  [
    ...rowsOf(shownSessions(world), true, [...world.deck, ...world.skipped]),
    ...rowsOf(world.past, false),
  ].sort(newestFirst);

function search(
  rows: SessionSummary[],
  { query, limit }: { query: string; limit: number | null },
): SessionSummary[] {
  const words = query.toLowerCase().split(/\s+/);
  return rows
    .filter((row) =>
      words.every((word) => `${row.title} ${row.project} ${row.cwd}`.toLowerCase().includes(word)),
    )
    .slice(0, limit ?? 200);
}

export function threadPage(items: ThreadItem[], before: string | null, limit: number): ThreadPage {
  const cursor = items.findIndex(({ id }) => id === before);
  const end = cursor < 0 ? items.length : cursor;
  const start = Math.max(end - limit, 0);
  return {
    items: items.slice(start, end),
    before: start > 0 ? items[start]!.id : undefined,
    links,
  };
}

/** `projects` maps a folder to its project's name. */
export function projectSnapshot(
  rows: SessionSummary[],
  projects: Map<string, string>,
  { agent, limit, page }: ProjectQuery,
): ProjectSnapshot {
  const byFolder = groupBy(
    rows.filter((row) => !agent || row.agent === agent),
    ({ cwd }) => (projects.has(cwd) ? cwd : ""),
  );
  const isSettled = ({ state, pinned }: SessionSummary) =>
    !pinned && (state === "idle" || state === "finished");
  const groups = [...projects, ["", "Chats"] as const].map(([folder, name]): ProjectGroup => {
    const own = byFolder.get(folder) ?? [];
    const settled = own
      .filter(isSettled)
      .slice(page?.offset ?? 0)
      .slice(0, limit);
    const count = (state: string) => own.filter((row) => row.state === state).length;
    const sessions =
      page || limit === 0 ? settled : [...own.filter((row) => !isSettled(row)), ...settled];
    return {
      id: folder,
      name,
      folder,
      editable: folder !== "",
      total: own.length,
      waiting: count("needs_you"),
      working: count("working"),
      latest: own[0]?.lastActive ?? "",
      sessions,
    };
  });
  const suggestions = [
    { folder: folderOf("dotfiles"), count: 6 },
    { folder: `${home}/notes`, count: 3 },
  ].filter(({ folder }) => !projects.has(folder));
  return {
    home,
    suggestions,
    groups: groups.filter(({ id, total }) => (page ? id === page.id : id !== "" || total > 0)),
  };
}

function changeQueue(context: Context, session: Session, action: FollowUpAction): void {
  const queue = session.followUps;
  if (!queue) throw "This chat is no longer accepting follow-ups. Check the chat.";
  if (action.kind === "resume") return void (queue.paused = false);
  const old =
    action.kind === "add"
      ? undefined
      : queue.items.find(({ id, revision }) => id === action.id && revision === action.revision);
  if (action.kind !== "add" && !old)
    throw "That follow-up has changed or was already sent. Check the chat.";

  const item = Object.assign(
    old ?? { id: crypto.randomUUID(), text: "", timing: "when_finished" as const },
    action,
    { revision: (old?.revision ?? 0) + 1 },
  );
  if (!old) queue.items.push(item);
  if (action.kind === "remove" || item.timing === "right_now")
    queue.items = queue.items.filter((other) => other !== item);
  if (action.kind !== "remove" && item.timing === "right_now")
    addItem(context, session, "user", item.text);
}

export function chatCommands(context: Context): Commands {
  const { world } = context;
  const projects = new Map(
    world.past.filter(({ project }) => project).map(({ cwd, project }) => [cwd, project]),
  );
  let undoArchive: (() => void) | undefined;
  const itemsOf = (sessionId: string) => {
    const session = findChat(world, sessionId);
    return session ? threadOf(world, session) : [];
  };

  return {
    get_thread({
      sessionId,
      before,
      limit,
      ifVersion,
    }: ForChat & { before: string | null; limit: number | null; ifVersion?: string }): ThreadPage {
      const items = itemsOf(sessionId);
      const version = String(items.length);
      if (ifVersion === version)
        return { items: [], sync: { kind: "unchanged", version, baseVersion: version } };
      return {
        ...threadPage(items, before, limit ?? 80),
        sync: ifVersion === undefined ? undefined : { kind: "snapshot", version },
      };
    },
    preview_thread: ({ sessionId }: ForChat) => threadPage(itemsOf(sessionId), null, 12),
    completions: ({ token }: { token: string }) =>
      completions[token[0] as "/" | "@"].filter(({ name }) => name.includes(token.slice(1))),
    search_sessions: (args: Parameters<typeof search>[1]) =>
      search(rankedBy(allRows(world), urgency), args),
    search_archived: (args: Parameters<typeof search>[1]) =>
      search(rowsOf(world.archived, false), args),
    get_session: ({ sessionId }: ForChat) =>
      [...allRows(world), ...rowsOf(world.archived, false)].find(({ id }) => id === sessionId) ??
      null,

    set_pinned({ sessionId, pinned }: ForChat & { pinned: boolean }) {
      requireChat(world, sessionId).pinned = pinned;
      world.archiveRevision++;
    },
    set_archived({
      sessionId,
      archived,
      undoId,
    }: ForChat & { archived: boolean; undoId: string | null }) {
      const session = findChat(world, sessionId);
      if (!session) throw "Chat unavailable.";
      if (session.state === "working") throw "Wait until this chat finishes before archiving it.";
      const { sessions, past, deck } = world;
      const others = (list: Session[]) => list.filter((other) => other !== session);
      world.archiveRevision++;
      if (!archived) {
        Object.assign(world, { archived: others(world.archived), past: [...past, session] });
        if (undoId) undoArchive?.();
        return "";
      }
      Object.assign(world, {
        sessions: others(sessions),
        past: others(past),
        deck: deck.filter((card) => card.sessionId !== sessionId),
        archived: [session, ...world.archived],
      });
      undoArchive = () => Object.assign(world, { sessions, past, deck });
      return `archive-${world.archiveRevision}`;
    },

    send_message: ({ sessionId, text }: ForChat & { text: string }) =>
      tellAgent(context, requireChat(world, sessionId), text),
    follow_up: ({ sessionId, action }: ForChat & { action: FollowUpAction }) =>
      changeQueue(context, requireChat(world, sessionId), action),
    stop_session({ sessionId }: ForChat) {
      const session = requireChat(world, sessionId);
      if (session.state !== "working") throw "It isn't working on anything.";
      addItem(context, session, "activity", "Stopped");
      setWorking(session, false);
      if (session.followUps) session.followUps.paused = true;
    },
    new_agent({ agent, cwd, prompt }: { agent: AgentKind; cwd: string; prompt: string }) {
      const session = chat(
        crypto.randomUUID(),
        agent,
        projects.get(cwd) ?? "",
        prompt.slice(0, 60),
        "idle",
        0,
        { cwd: cwd || home },
      );
      world.threads.set(session.id, []);
      tellAgent(context, session, prompt);
    },

    project_snapshot: ({ request }: { request: ProjectQuery }) =>
      projectSnapshot(allRows(world), projects, request),
    edit_project({ edit }: { edit: ProjectEdit }) {
      if (edit.action === "add" && projects.has(edit.folder))
        throw "This folder is already a project.";
      if (edit.action === "remove") projects.delete(edit.id);
      else projects.set(edit.action === "add" ? edit.folder : edit.id, edit.name);
      for (const session of [...world.sessions, ...world.past])
        session.project = projects.get(session.cwd) ?? "";
      return null;
    },
    recent_folders: () =>
      [...projects.keys(), folderOf("dotfiles"), `${home}/notes`].map((path) => ({
        name: lastName(path),
        path,
      })),
    pick_folder: () => folderOf("playground"),
  };
}
