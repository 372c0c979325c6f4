#pragma once

#include <string_view>

#include "core/readings/entries.h"

/// The jobs that have a card's message read and put the outcome on the card.
namespace pelko::readings {

/// Runs the job as a task of its own. With or without the lock.
void spawn_helping_task(Core& core, HelpingJob job, Duration delay = {});

/// The same for a reading that was just asked for. No helper is run while none can answer.
void spawn_first_helping_task(Core& core, HelpingJob job);

/// Something has changed that may let a helper answer: reads the cards that wait, one after another
/// and the newest first. The reason is for the log. Takes the lock, and returns at once.
void read_waiting_cards(Core& core, std::string_view reason);

}  // namespace pelko::readings
