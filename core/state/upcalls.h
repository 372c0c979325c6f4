#pragma once

#include "core/records/persisted.h"
#include "core/state/core_state.h"

namespace pelko::inline state {

struct StateUpcalls {
    /// Adds what is to be saved of the open questions of Codex chats.
    void (&save_codex_questions)(const CoreState&, Persisted&);
};

}  // namespace pelko::inline state
