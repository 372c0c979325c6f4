#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/tag.h"
#include "core/records/card.h"
#include "core/records/session.h"
#include "core/records/settings.h"

namespace pelko::inline records {

/// Why a card left the deck, where a window that was typing on it would otherwise take it for one
/// answered elsewhere (on a phone or in the agent's own window): it ran out of time, its session
/// ended, or the user answered it in another of Pelko's windows on this computer.
enum class CardLeaving : std::uint8_t { Expired, SessionEnded, AnsweredInWindow };

/// A card that left so, which a window where the user was typing on it names as the reason.
struct LeftCard {
    std::string card_id;
    CardLeaving why = CardLeaving::Expired;
    bool operator==(const LeftCard&) const = default;
};

/// The snapshot that the interface draws. Equal snapshots give equal texts.
struct AppState {
    std::vector<Session> sessions;
    std::uint32_t archive_revision = 0;
    std::uint32_t history_revision = 0;
    std::vector<Card> deck;
    std::vector<Card> skipped;
    std::uint32_t answered_today = 0;
    bool can_undo = false;
    Settings settings;
    std::vector<std::string> shelf;  ///< Ids of `sessions`, in the order of the shelf.
    std::uint32_t list_hints_shown = 0;
    std::vector<LeftCard> left_cards;  ///< The last few, oldest first.
    bool operator==(const AppState&) const = default;
};

json::Form json_form(json::Tag<CardLeaving>);
json::Form json_form(json::Tag<LeftCard>);
json::Form json_form(json::Tag<AppState>);

}  // namespace pelko::inline records
