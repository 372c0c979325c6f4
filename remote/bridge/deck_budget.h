#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/chats/page_budget.h"
#include "remote/bridge/deck_changes.h"

/// Shortens what goes to a phone until it fits one envelope, giving up first what is missed least.
namespace pelko::bridge {

inline constexpr size_t deck_budget_bytes = 140'000;
using chats::continuation_marker;

struct PhoneDeck {
    Deck deck;
    /// Set when something was shortened or left out, to tell the user so.
    std::optional<std::string> note;
};

/// The top card always stays, so the result may still be over the budget.
PhoneDeck build_phone_deck(Deck deck);

/// Shortens texts, but drops no change. False when that is not enough.
bool fit_deck_delta(wire::payload::DeckDelta& delta);

/// Cuts the long texts and drops the diffs and all but two links. False when there was nothing.
bool shorten_card_for_phone(Card& card);

/// Cuts the texts that are well over `bytes` long to that length. False when there was none.
bool cut_follow_up_texts(FollowUps& queue, size_t bytes);

}  // namespace pelko::bridge
