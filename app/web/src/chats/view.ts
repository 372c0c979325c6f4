/** How the sidebar arranges and filters the chats. */
import type { AgentKind, SessionSummary } from "../backend/records";
import { readStoredObject, writeStored } from "../lib/storage";

const viewKey = "pelko.chat-view";

export interface ChatView {
  group: "project" | "list";
  sort: "active" | "name";
  status?: "needs_you" | "working";
  agent?: AgentKind;
}

export function storedView(): ChatView {
  const { group, sort } = readStoredObject(viewKey);
  return {
    group: group === "list" ? "list" : "project",
    sort: sort === "name" ? "name" : "active",
  };
}

/** The filters are left out: the next start shows every chat again. */
export const storeView = ({ group, sort }: ChatView) =>
  writeStored(viewKey, JSON.stringify({ group, sort }));

export const isFiltered = (view: ChatView) => view.agent !== undefined || view.status !== undefined;

export function passesView({ agent, status }: ChatView, row: SessionSummary): boolean {
  return (!agent || row.agent === agent) && (!status || row.state === status);
}

export const emptyText = (view: ChatView) =>
  isFiltered(view) ? "No matching chats" : "No chats yet";
