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

/// The ids of cards or chats, in their order.
template <class Records>
std::vector<std::string> ids_of(const Records& records) {
    std::vector<std::string> ids;
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
}

}  // namespace pelko::test
