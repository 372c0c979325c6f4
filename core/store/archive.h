#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/store/store.h"

namespace pelko::inline store {

/// Archives a quiet chat together with its one remaining card. `seen` is the card that the user was
/// shown, so that nothing is put away unseen. A refusal changes nothing.
Result<void> archive_chat_checked(Store& store, SessionSummary summary,
                                  const std::optional<ArchiveCard>& seen, std::string undo_id,
                                  Timestamp now);

/// Puts the chat, its state and its card back as they were. False when the undo id is not that of
/// the chat's archiving, or the time for it is over.
bool undo_archive_chat(Store& store, std::string_view chat_id, std::string_view undo_id,
                       Timestamp now);

/// Takes the chat out of the archive, if it is there. Its card does not come back.
void store_unarchive(Store& store, std::string_view chat_id);

}  // namespace pelko::inline store
