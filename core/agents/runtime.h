#pragma once

#include "core/agents/options_store.h"

namespace pelko::agents {

struct Runtime {
    OptionsStore options;
};

}  // namespace pelko::agents
