/*
 * Describes the interface's snapshot in JSON, together with the short records that say why a card
 * left the deck. `AppState` holds a list of `LeftCard`, and each of those carries a `CardLeaving`,
 * so the three forms are used as a chain.
 */
#include "core/records/app_state.h"

#include "base/json/form.h"

namespace pelko::inline records {

json::Form json_form(json::Tag<CardLeaving>) {
    return json::enumeration<CardLeaving>({
        {CardLeaving::Expired, "expired"},
        {CardLeaving::SessionEnded, "sessionEnded"},
        {CardLeaving::AnsweredInWindow, "answeredInWindow"},
    });
}

json::Form json_form(json::Tag<LeftCard>) {
    return json::record("LeftCard",
                        json::required("cardId", &LeftCard::card_id),
                        json::required("why", &LeftCard::why));
}

// The archive and the history are represented by revision numbers, not by their contents. Both
// numbers are plain integers that start at 0, so 0 and "never set" look the same here. The shelf
// holds session ids, not sessions, and has to be read together with `sessions`.
json::Form json_form(json::Tag<AppState>) {
    return json::record("AppState",
                        json::required("sessions", &AppState::sessions),
                        json::if_set("archiveRevision", &AppState::archive_revision),
                        json::if_set("historyRevision", &AppState::history_revision),
                        json::required("deck", &AppState::deck),
                        json::required("skipped", &AppState::skipped),
                        json::required("answeredToday", &AppState::answered_today),
                        json::required("canUndo", &AppState::can_undo),
                        json::required("settings", &AppState::settings),
                        json::required("shelf", &AppState::shelf),
                        json::if_set("listHintsShown", &AppState::list_hints_shown),
                        json::if_set("leftCards", &AppState::left_cards));
}

}  // namespace pelko::inline records
