#pragma once

#include <optional>

#include "core/records/card.h"
#include "core/records/persisted.h"

namespace pelko::service {

/// Whether a reply can still get to a chat after a restart.
enum class Reach { Resumable, Lost };

/// Earlier versions did not mark the finished cards that only tell of a failure, and had them read
/// like an agent's message. Recognises such a card by its texts and gives it a notice's form.
/// Nothing, and no change, for any other card.
std::optional<NoticeRecord> repair_legacy_notice(Card& card, Reach reach);

}  // namespace pelko::service
