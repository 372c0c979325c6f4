#pragma once

#include "core/state/core.h"

/// A finished card links to the files that its message names. Looking for them touches the disk, so
/// the card is posted first and gains its links a moment later.
namespace pelko::deck {

/// Starts the search for the cards that have had none yet, if there are any.
void start_linking_card_files(Core& core, CoreState& state);

/// Waits until the latest search has been applied. Call it without the lock.
void await_card_files(Core& core);

}  // namespace pelko::deck
