#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/store/store.h"

/// An answer is held for the undo window before its agent hears of it.
namespace pelko::inline store {

/// A card that has left the store for good. The caller settles it with its agent.
struct RemovedCard {
    Card card;
    /// None for a card that expired.
    std::optional<Answer> answer;
    /// The record's entry that holds the answer's note, as `HeldAnswer::words`.
    std::optional<std::uint64_t> words;
};

using RemovedCards = std::vector<RemovedCard>;

/// Takes the answered card out of the deck and holds it, which commits the answer held before.
/// Changes nothing when the card is not on show or the answer does not fit it.
[[nodiscard]] RemovedCards store_apply_answer(Store& store, Answer answer, Timestamp now);

/// Commits the held answer. A skip needs no settling, beyond `settle_skip`.
[[nodiscard]] RemovedCards take_held_card(Store& store);

/// A skip that stands: putting off the card that offers notifications declines them.
void settle_skip(Store& store, const Card& card);

/// Empties the held slot whatever the answer was, and leaves the rest to the caller.
std::optional<HeldAnswer> take_held_full(Store& store);

/// Whether the undo window holds a reply to a finished turn of the chat, which begins the chat's
/// next turn once the window is over: the chat's other cards may keep it from reading working.
bool holds_reply_to_chat(const Store& store, std::string_view chat_id);

/// Whether the undo window holds an answer that stops the chat's agent, as "Deny and stop" does.
bool holds_stop_of_chat(const Store& store, std::string_view chat_id);

/// Takes the held answer back, or commits it when the time for that is over.
[[nodiscard]] RemovedCards undo_held_answer(Store& store, Timestamp now);

/// What the passing of time does: commits a held answer that is due, removes the cards that have
/// expired, forgets archivings that can no longer be undone and turns the day.
[[nodiscard]] RemovedCards store_expire(Store& store, Timestamp now);

}  // namespace pelko::inline store
