#pragma once

#include "core/state/core.h"

/// A finished card links to the files that its message names. Looking for them touches the disk, so
/// the card is posted first and gains its links a moment later.
namespace pelko::deck {

/// Starts the search for the cards that have had none yet, if there are any.
void start_linking_card_files(Core& core, CoreState& state);

/// Waits until the latest search has been applied. Call it without the lock.
void await_card_files(Core& core);

/// Has the pictures, videos and documents that the message names put on its card, a moment later.
/// Call it before the chat's state changes: what was written since the last change comes first.
/// `folder` stands in for the working folder of a chat that has none.
void queue_media_for_card(CoreState& state, const std::string& card_id, std::string_view chat_id,
                          std::string_view message, std::string_view folder, Timestamp now);

}  // namespace pelko::deck
