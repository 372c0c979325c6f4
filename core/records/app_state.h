#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/tag.h"
#include "core/records/card.h"
#include "core/records/session.h"
#include "core/records/settings.h"

namespace pelko::inline records {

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
    bool operator==(const AppState&) const = default;
};

json::Form json_form(json::Tag<AppState>);

}  // namespace pelko::inline records
