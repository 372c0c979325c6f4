#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/records/app_state.h"
#include "core/records/card.h"
#include "core/records/persisted.h"
#include "core/records/settings.h"
#include "core/store/archived_chats.h"
#include "core/store/card_list.h"
#include "core/store/ids.h"
#include "core/store/session_record.h"

namespace pelko::projects {
struct ProjectIndex;
}

/// The deck and the session list. Nothing here does input or output or reads the clock.
namespace pelko::inline store {

struct PreviousSessionState {
    std::string session_id;
    SessionState state = SessionState::Idle;
    std::string since;
};

/// The card that was answered last, with all that it takes to undo the answer.
struct HeldAnswer {
    Card card;
    /// The answer as given, but for the note when `words` is set.
    Answer answer;
    /// The entry of the record of what the user wrote that holds the answer's note for as long as
    /// the undo window holds the answer; the note is then kept there, and nowhere else.
    std::optional<std::uint64_t> words;
    /// The skipped cards that came back because this answer emptied the deck.
    std::vector<std::string> restored_ids;
    /// The answer raised `answered_today`; for a skip, the card went to the skipped list.
    bool counted = false;
    bool hint_counted = false;
    std::optional<PreviousSessionState> previous_state;
    size_t deck_index = 0;
    /// When the user gave the answer, and when its undo window ends.
    Timestamp answered_at;
    Timestamp deadline;
};

/// What it takes to undo the archiving of a chat.
struct ArchiveUndo {
    struct TakenCard {
        Card card;
        bool from_skipped = false;
        size_t index = 0;
    };

    std::optional<TakenCard> card;
    std::string undo_id;
    Timestamp deadline;
    std::optional<SessionState> previous_state;
};

struct Store {
    /// The cards that need the user, the top one first.
    CardList deck;
    /// The cards that the user put off, oldest first. A card skipped last is also the held one.
    CardList skipped;
    std::optional<HeldAnswer> held;
    /// Cards whose agent waits for the answer. They do not outlive the process.
    IdSet waiting_card_ids;
    /// Cards that the helper is reading. They are hidden, and cannot be answered.
    IdSet reading_card_ids;

    SessionList sessions;
    IdSet pins;
    /// How many messages are on their way to each chat's agent; no entry when there are none.
    ById<std::uint64_t> replies_in_flight;
    /// Chats that an agent started.
    ById<PersistedHelper> helpers;
    ById<PersistedCodexQuestions> codex_questions;
    ArchivedChats archived;
    ById<ArchiveUndo> archive_undo;

    Settings settings;
    /// This computer, once remote access has named it.
    std::optional<Machine> machine;
    /// Null until the first refresh of the projects. It may be kept beyond the lock.
    std::shared_ptr<const projects::ProjectIndex> project_index;
    Duration undo_window{};

    /// The local day that `answered_today` counts for.
    std::chrono::year_month_day day{};
    std::uint32_t answered_today = 0;
    /// Raised when the agents' histories change, so that lists are loaded again.
    std::uint32_t history_revision = 0;
    /// How often a card that offered a list has left the top of the deck.
    std::uint32_t list_hints_shown = 0;
    /// How often a card that the state file keeps came into the deck or took a new message, so that
    /// an event can tell whether it brought one.
    std::uint64_t kept_cards_added = 0;
    /// The cards that did so since the last time that they were taken to be written on their own.
    IdSet brought_card_ids;
    /// The last cards that left unanswered for a reason that a window names
    /// (`store_note_left_card`).
    std::vector<LeftCard> left_cards;
};

Store store_new(Timestamp now, Duration undo_window);

/// Keeps why a card left, among the last few such cards.
void store_note_left_card(Store& store, std::string card_id, CardLeaving why);

/// Lets go of why a card left, as it is back: the next time it leaves may be for another reason.
void store_forget_left_card(Store& store, std::string_view card_id);

/// Starts counting answers anew when `now` lies on another local day. True when it did.
bool store_turn_day(Store& store, Timestamp now);

}  // namespace pelko::inline store
