#pragma once

#include "base/channel.h"
#include "core/readings/answer_cache.h"

namespace pelko::readings {

struct Runtime {
    /// Held while a helper runs, so that only one does.
    Semaphore helper_gate;
    AnswerCache answers;
};

}  // namespace pelko::readings
