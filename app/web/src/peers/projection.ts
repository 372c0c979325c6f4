/** Merges other computers' cards and chats into this computer's snapshot. */
import type { AppState, Card, DeckReply, Session } from "../backend/records";
import { isRequest, isSetupPending } from "../deck/cards";
import { remoteIdPrefix } from "../frame/routes";
import { rankedBy } from "../lib/data";
import {
  cardInOurWords,
  type Computer,
  filteredPeers,
  findPeer,
  includesLocal,
  isAnswerableHere,
  isControllable,
  type PeerState,
  showsLocalOnly,
} from "./peerDecks";

const remoteId = (computer: Computer, ...ids: (string | undefined)[]) =>
  remoteIdPrefix + JSON.stringify([computer.account, computer.id, ...ids]);

/** A card's id on this page. It changes with the card, so a draft never outlives what it answers. */
export const remoteCardId = (computer: Computer, card: Card) =>
  remoteId(computer, card.id, card.revision);

function placed(computer: Computer, sourceId: string, sessionId: string | undefined) {
  return {
    computerLabel: computer.name,
    origin: { account: computer.account, device: computer.id, sourceId, sessionId },
  };
}

/** A card of another computer as this page holds it. */
export function remoteCard(computer: Computer, card: Card): Card {
  // Files and links open on the computer that holds them, so they are of no use here.
  const { files, links, chips, moreChips, webLinks, ...portable } = cardInOurWords(card);
  return {
    ...portable,
    id: remoteCardId(computer, card),
    sessionId: card.sessionId && remoteId(computer, card.sessionId),
    ...placed(computer, card.id, card.sessionId),
  };
}

/** The chats of a deck reply that run on the computer that sent it. */
export function ownSessions(computer: Computer, { sessions }: DeckReply): Session[] {
  return sessions.filter(({ id, machine }) => id && (!machine || machine.id === computer.id));
}

/** Whether some computer's last deck still holds the card with this page id. */
export function retainsCard({ peers }: PeerState, cardId: string): boolean {
  return peers.some(
    ({ computer, deck }) =>
      deck &&
      [...deck.deck, ...deck.skipped].some((card) => remoteCardId(computer, card) === cardId),
  );
}

export function canUndoRemotely({ lastAnswer, peers }: PeerState): boolean {
  return (
    lastAnswer?.expired === false && isControllable(findPeer(lastAnswer.origin.device, { peers }))
  );
}

export function project(app: AppState, state: PeerState): AppState {
  if (!app.settings.remoteEnabled || isSetupPending(app)) return app;
  const withLocal = includesLocal(state.filter);
  const canUndo = state.lastAnswer ? canUndoRemotely(state) : withLocal && app.canUndo;
  if (showsLocalOnly(state)) return { ...app, canUndo };

  const local = <Item>(items: Item[]) =>
    withLocal ? items.map((item) => ({ ...item, computerLabel: state.localName })) : [];
  const [deck, skipped, sessions]: [Card[], Card[], Session[]] = [
    local(app.deck),
    local(app.skipped),
    local(app.sessions),
  ];
  const localTop = deck[0];

  for (const { computer, deck: reply } of filteredPeers(state).filter(isControllable)) {
    const answerable = (cards: Card[]) =>
      cards
        .filter((card) => isAnswerableHere(card, computer.id))
        .map((card) => remoteCard(computer, card));
    deck.push(...answerable(reply.deck));
    for (const card of answerable(reply.skipped))
      (state.broughtBack.includes(card.id) ? deck : skipped).push(card);
    sessions.push(
      ...ownSessions(computer, reply).map((session) => ({
        ...session,
        id: remoteId(computer, session.id),
        ...placed(computer, session.id, session.id),
      })),
    );
  }

  const rank = (card: Card) =>
    !card.origin && card.returnAt ? 0 : card === localTop ? 1 : isRequest(card) ? 2 : 3;
  return {
    ...app,
    deck: rankedBy(deck, rank),
    skipped,
    sessions,
    canUndo,
    shelf: undefined,
    answeredToday: withLocal ? app.answeredToday : 0,
  };
}
