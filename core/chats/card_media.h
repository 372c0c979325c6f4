#pragma once

#include "core/state/core.h"

/// Puts the files that a card's message names on the card. They are sought without the lock, so a
/// result counts only if the card still tells of the same message.
namespace pelko::chats {

/// Does the oldest job of `deck::queue_media_for_card`, or waits until there is one. For a task.
void serve_media_queue(Core& core);

/// After a start, finds the files of the saved cards again: the ids that they had lead nowhere
/// until then. A card for which nothing is found keeps its list.
void restore_card_media(Core& core);

}  // namespace pelko::chats
