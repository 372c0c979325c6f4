#pragma once

#include <vector>

#include "core/records/app_state.h"
#include "remote/bridge/notice_book.h"
#include "remote/wire/payload.h"

/// What phones are shown of the state, and how two such decks differ.
namespace pelko::bridge {

using Deck = wire::payload::DeckSnapshot;
using DeckChanges = std::vector<wire::DeckChange>;

/// The chats and cards, each with the machine's name, and the cards with their revisions.
Deck deck_of(const AppState& state, const Machine& machine);

/// Chats that went, chats that came or changed, and then the same for the cards in the deck.
DeckChanges diff_decks(const Deck& before, const Deck& after);

/// Whether the finished cards that were put off differ, which no change can say.
bool finished_refs_differ(const Deck& before, const Deck& after);

/// Whether the changes only move the times at which chats were last active.
bool only_last_active_changed(const Deck& before, const DeckChanges& changes);

/// Whether a phone that is offline should find the changes waiting: something came or went, or a
/// chat changed its state.
bool is_interesting(const Deck& before, const DeckChanges& changes);

/// An envelope can carry one notice or dismissal, so no batch has two changes that may call for
/// one.
std::vector<DeckChanges> split_deck_changes(DeckChanges changes, const NoticeBook& book);

}  // namespace pelko::bridge
