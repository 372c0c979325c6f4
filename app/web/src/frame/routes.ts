/** The routes that name a chat or a computer. */
import type { AppState, Origin } from "../backend/records";
import { routePath, withQuery } from "../lib/router";

/** Ids of other computers' cards and chats start with this. */
export const remoteIdPrefix = "@pelko/remote/";
export const devicesRoute = "/settings?section=devices";
const threadPrefix = "/thread/";

export type ComputerView = "list" | "history" | "start" | "thread" | "card";

export function computerRoute(
  computer: { account: string; id: string },
  view: ComputerView = "list",
  session?: string,
  card?: string,
): string {
  return withQuery("/computer", {
    account: computer.account,
    device: computer.id,
    view,
    session,
    card,
  });
}

export function threadRoute(sessionId: string, cardId?: string): string {
  return withQuery(threadPrefix + encodeURIComponent(sessionId), { card: cardId });
}

export function originRoute(origin: Origin, cardId?: string): string {
  return computerRoute(
    { account: origin.account, id: origin.device },
    "thread",
    origin.sessionId ?? origin.sourceId,
    cardId,
  );
}

/** Where a chat of any computer is shown, optionally at one of its cards. */
export function sessionRoute(sessionId: string, app: AppState | null, cardId?: string): string {
  const card = app?.deck.find(
    (each) => each.sessionId === sessionId && (cardId === undefined || each.id === cardId),
  );
  const origin = app?.sessions.find((session) => session.id === sessionId)?.origin ?? card?.origin;
  if (origin) return originRoute(origin, cardId && card?.origin?.sourceId);
  return sessionId.startsWith(remoteIdPrefix) ? "/" : threadRoute(sessionId, cardId);
}

/** The chat that a thread route names. */
export function routedSessionId(route: string): string | undefined {
  const path = routePath(route);
  if (!path.startsWith(threadPrefix)) return undefined;
  const encoded = path.slice(threadPrefix.length);
  try {
    return decodeURIComponent(encoded);
  } catch {
    return encoded;
  }
}
