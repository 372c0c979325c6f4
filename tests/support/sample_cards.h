#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/records/card.h"

namespace pelko::test {

/// A plain card whose main button is "Done".
inline Card sample_card(std::string id, CardKind kind = CardKind::Finished,
                        std::optional<std::string> chat_id = std::nullopt) {
    return {.id = id,
            .kind = kind,
            .session_id = std::move(chat_id),
            .created_at = "2025-06-01T10:00:00.000Z",
            .title = "Title of " + id,
            .primary = {.label = "Done"}};
}

/// A finished card that takes a reply, as that of a chat that can take one does.
inline Card sample_reply_card(std::string id, std::optional<std::string> chat_id = std::nullopt) {
    auto card = sample_card(std::move(id), CardKind::Finished, std::move(chat_id));
    card.primary = {.label = "Reply", .needs_note = true};
    card.allow_note = true;
    return card;
}

/// Finished cards of as many chats, of which a large deck is made, whose save takes its time.
inline std::vector<Card> sample_deck(int count) {
    std::vector<Card> deck;
    for (int i = 0; i < count; ++i) {
        const auto id = std::to_string(i);
        deck.push_back(sample_card("card-" + id, CardKind::Finished, "chat-" + id));
    }
    return deck;
}

/// The ids of cards or chats, in their order.
template <class Records>
std::vector<std::string> ids_of(const Records& records) {
    std::vector<std::string> ids;
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
}

}  // namespace pelko::test
