#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/store/store.h"

namespace pelko::inline store {

/// The words of the user's that a card holds and that exist nowhere else, which the archive would
/// lose once its undo window is over.
enum class HeldWords {
    None,
    NotSent,
    /// Words given back on a notice that could not confirm their delivery: they may have reached
    /// the agent all the same.
    MayHaveReached,
};

/// Said when a chat's cards hold words of the user's that were not sent.
inline constexpr std::string_view unsent_words_refusal =
    "This chat has words of yours that were not sent. Send them, or mark its card done, before "
    "archiving it.";
/// Said when they hold none of those, but words that may have reached the agent or not.
inline constexpr std::string_view unconfirmed_words_refusal =
    "This chat has words of yours that may not have reached it. Check the chat, then send them "
    "again or mark its card done, before archiving it.";

/// Archives a quiet chat together with its one remaining card. `seen` is the card that the user was
/// shown, so that nothing is put away unseen; a chat with a card that holds words of the user's
/// (`held_words`) stays, with `unsent_words_refusal` or `unconfirmed_words_refusal`. A refusal
/// changes nothing.
Result<void> archive_chat_checked(Store& store, SessionSummary summary,
                                  const std::optional<ArchiveCard>& seen, std::string undo_id,
                                  Timestamp now,
                                  const std::function<HeldWords(const Card&)>& held_words);

/// Puts the chat, its state and its card back as they were. False when the undo id is not that of
/// the chat's archiving, or the time for it is over.
bool undo_archive_chat(Store& store, std::string_view chat_id, std::string_view undo_id,
                       Timestamp now);

/// Takes the chat out of the archive, if it is there. Its card does not come back.
void store_unarchive(Store& store, std::string_view chat_id);

}  // namespace pelko::inline store
