#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/state/core.h"

/// Putting chats away, and keeping them at hand.
namespace pelko::chats {

/// The matching chats of Pelko's own archive, newest first.
std::vector<SessionSummary> core_search_archived(Core& core, std::string_view query,
                                                 std::uint64_t offset, std::uint64_t limit);

/// Archives a quiet chat whose card, if it has one, is the one that the user saw; gives the id by
/// which that can be undone for a few seconds. Or restores a chat, and gives the empty text: with
/// the undo id its card comes back too.
Result<std::string> core_set_archived(Core& core, std::string_view chat_id, bool archived,
                                      const std::optional<ArchiveCard>& expected_card,
                                      const std::optional<std::string>& undo_id);

/// A pinned chat keeps its record, and is the user's own even if an agent started it.
void core_set_pinned(Core& core, std::string_view chat_id, bool pinned);

}  // namespace pelko::chats
