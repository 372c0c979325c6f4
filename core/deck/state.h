#pragma once

#include <string>

#include "base/runtime.h"
#include "core/store/ids.h"

namespace pelko::deck {

struct State {
    /// The message of each card whose files have yet to be looked for, by card id.
    ById<std::string> unlinked;
    /// The latest search for such files.
    Task linking;
};

}  // namespace pelko::deck
