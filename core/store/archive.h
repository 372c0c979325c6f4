#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/store/store.h"

namespace pelko::inline store {

/// Said when a chat's cards hold words of the user's that were not sent, which the archive would
/// lose.
inline constexpr std::string_view unsent_words_refusal =
    "This chat has words of yours that were not sent. Send them, or mark its card done, before "
    "archiving it.";

/// Archives a quiet chat together with its one remaining card. `seen` is the card that the user was
/// shown, so that nothing is put away unseen; a chat with a card that `holds_unsent_words` stays,
/// with `unsent_words_refusal`. A refusal changes nothing.
Result<void> archive_chat_checked(Store& store, SessionSummary summary,
                                  const std::optional<ArchiveCard>& seen, std::string undo_id,
                                  Timestamp now,
                                  const std::function<bool(const Card&)>& holds_unsent_words);

/// Puts the chat, its state and its card back as they were. False when the undo id is not that of
/// the chat's archiving, or the time for it is over.
bool undo_archive_chat(Store& store, std::string_view chat_id, std::string_view undo_id,
                       Timestamp now);

/// Takes the chat out of the archive, if it is there. Its card does not come back.
void store_unarchive(Store& store, std::string_view chat_id);

}  // namespace pelko::inline store
