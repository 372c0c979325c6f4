#pragma once

#include <string>
#include <variant>

#include "base/json/tag.h"
#include "core/records/card.h"
#include "core/records/session.h"

namespace pelko::wire {

/// A card that is new to the receiver, or has changed.
struct CardAdded {
    Card card;
    bool operator==(const CardAdded&) const = default;
};

struct CardRemoved {
    std::string card_id;
    bool operator==(const CardRemoved&) const = default;
};

/// A session that is new to the receiver, or has changed.
struct SessionUpdated {
    Session session;
    bool operator==(const SessionUpdated&) const = default;
};

struct SessionRemoved {
    std::string session_id;
    bool operator==(const SessionRemoved&) const = default;
};

using DeckChange = std::variant<CardAdded, CardRemoved, SessionUpdated, SessionRemoved>;

json::Form json_form(json::Tag<DeckChange>);

}  // namespace pelko::wire
