#pragma once

#include "core/state/core.h"

namespace pelko::replies {

/// The one road of every answer: takes it to whatever stands behind the card, which has left the
/// deck. It never waits. A typed text that cannot be delivered comes back as a notice.
void answer_card(Core& core, CoreState& state, const Card& card, const Answer& answer,
                 Timestamp now);

}  // namespace pelko::replies
