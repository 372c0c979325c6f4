/** Archiving and restoring chats, and the notice that offers to take it back. */
import { create } from "zustand";
import { bridge } from "../backend/bridge";
import { errorText } from "../backend/errors";
import type { ArchiveCard } from "../backend/records";
import { undo } from "../deck/answering";
import { movingCard } from "../deck/editing";
import { AppStore, toastLifeMs } from "../frame/appStore";

const plainNoticeLifeMs = 3500;

interface Notice {
  message: string;
  undo?: () => Promise<void>;
}
export interface Move {
  sessionId: string;
  archived: boolean;
}

interface NoticeState {
  pending: boolean;
  /** The chat on its way in or out of the archive. Lists hide it until they have been read again. */
  moving: Move | null;
  notice: Notice | null;
}

export const NoticeStore = create<NoticeState>(() => ({
  pending: false,
  moving: null,
  notice: null,
}));

AppStore.subscribe(({ toast }, before) => {
  if (toast && toast !== before.toast) NoticeStore.setState({ notice: null });
});

const isShowing = (notice: Notice | null) => NoticeStore.getState().notice === notice;

export function flashNotice(notice: Notice): void {
  NoticeStore.setState({ notice });
  setTimeout(
    () => isShowing(notice) && NoticeStore.setState({ notice: null }),
    notice.undo ? toastLifeMs : plainNoticeLifeMs,
  );
}

/** Hides the chat while `call` runs; a failure shows it again and replaces `notice`. */
async function track(moving: Move, notice: Notice | null, call: Promise<unknown>): Promise<void> {
  const isCurrent = () => NoticeStore.getState().moving === moving;
  NoticeStore.setState({ pending: true, moving, notice });
  if (notice) flashNotice(notice);
  try {
    await call;
    if (isCurrent()) NoticeStore.setState({ pending: false });
  } catch (error) {
    if (isCurrent()) NoticeStore.setState({ pending: false, moving: null });
    if (isShowing(notice) || isShowing(null)) flashNotice({ message: errorText(error) });
  }
}

async function takeBack(sessionId: string, archiving: Promise<string>): Promise<void> {
  const undoId = await archiving.catch(() => null);
  if (undoId === null) return;
  if (!undoId) throw new Error("Undo unavailable. Restore the chat from Archive.");
  await bridge.setArchived(sessionId, false, null, undoId);
}

export async function archiveChat(
  sessionId: string,
  archived: boolean,
  card?: ArchiveCard,
): Promise<void> {
  if (NoticeStore.getState().pending) return;
  if (!archived)
    return track(
      { sessionId, archived },
      { message: "Chat restored" },
      bridge.setArchived(sessionId, false),
    );

  movingCard(sessionId);
  const archiving = bridge.setArchived(
    sessionId,
    true,
    card && { id: card.id, createdAt: card.createdAt },
  );
  // Undo holds for as long as its notice shows, from whatever button or key still reaches it.
  const undoUntil = Date.now() + toastLifeMs;
  const notice = {
    message: "Chat archived",
    undo: async () => {
      if (Date.now() < undoUntil)
        await track({ sessionId, archived: false }, null, takeBack(sessionId, archiving));
    },
  };
  await track({ sessionId, archived }, notice, archiving);
  movingCard(null);
}

/** Returns the function to call once a list read from now on has been shown. */
export function beginListRead(): () => void {
  const { pending, moving } = NoticeStore.getState();
  return () => {
    if (!pending && moving && NoticeStore.getState().moving === moving)
      NoticeStore.setState({ moving: null });
  };
}

/** The Z key: takes back the archiving on show, or else the last answer. */
export function undoLatest(): Promise<void> {
  return (NoticeStore.getState().notice?.undo ?? undo)();
}
