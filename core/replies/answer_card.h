#pragma once

#include "core/sessions/words.h"
#include "core/state/core.h"

namespace pelko::replies {

/// The one road of every answer: takes it to whatever stands behind the card, which has left the
/// deck. It never waits. A typed text that cannot be delivered comes back as a notice. `words` is
/// the record's entry that holds the answer's note, for a road that carries it on.
void answer_card(Core& core, CoreState& state, const Card& card, const Answer& answer,
                 Timestamp now, std::optional<sessions::Words::Id> words = std::nullopt);

}  // namespace pelko::replies
