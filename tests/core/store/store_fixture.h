/*
 * Gives each store test a new store at a fixed noon, with short ways to add a chat, read its state
 * and count cards.
 */
#pragma once

#include <gmock/gmock.h>

#include "core/store/store.h"
#include "core/store/views.h"
#include "tests/support/sample_cards.h"

namespace pelko::test {

/// The cards of each chat in the deck and the skipped cards, counted anew.
inline CardCounts counted_chat_cards(const Store& store) {
    CardCounts counts;
    for (const auto* cards : {&store.deck, &store.skipped}) {
        for (const Card& card : *cards) {
            // A card without a chat is left out, and a chat without cards gets no entry at all.
            if (card.session_id) ++counts[*card.session_id];
        }
    }
    return counts;
}

class StoreFixture : public testing::Test {
protected:
    SessionRecord& add_chat(std::string id, SessionState state = SessionState::Idle) {
        return store.sessions.put({.session = {.id = std::move(id),
                                               .project = "shop",
                                               .state = state,
                                               .since = "2025-06-01T09:00:00.000Z"}});
    }

    SessionState state_of(std::string_view chat_id) {
        // The chat must already be in the store.
        return store.sessions.find(chat_id)->session.state;
    }

    // Declared before the store, whose initialiser reads it.
    const Timestamp now = *parse_rfc3339("2025-06-01T12:00:00Z");
    Store store = store_new(now, 5s);
};

}  // namespace pelko::test
