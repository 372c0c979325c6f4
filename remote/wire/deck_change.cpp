/*
 * Gives DeckChange its JSON form, in which the text under "op" tells which alternative the other
 * members belong to.
 */
#include "remote/wire/deck_change.h"

#include "base/json/form.h"

namespace pelko::wire {

// Additions and updates carry the whole record, removals just an id. A new alternative of
// DeckChange needs an entry here with an op text of its own.
json::Form json_form(json::Tag<DeckChange>) {
    return json::tagged<DeckChange>(
        "DeckChange",
        "op",
        json::alternative<CardAdded>("card_added",
                                     "CardAdded",
                                     json::required("card", &CardAdded::card)),
        json::alternative<CardRemoved>("card_removed",
                                       "CardRemoved",
                                       json::required("cardId", &CardRemoved::card_id)),
        json::alternative<SessionUpdated>("session_updated",
                                          "SessionUpdated",
                                          json::required("session", &SessionUpdated::session)),
        json::alternative<SessionRemoved>(
            "session_removed",
            "SessionRemoved",
            json::required("sessionId", &SessionRemoved::session_id)));
}

}  // namespace pelko::wire
