#pragma once

#include "base/time.h"

namespace pelko::bridge {

struct RelayTimings {
    Duration ping_interval = 25s;
    /// A relay that has been silent for so long is given up. A pause lasts at most twice as long.
    Duration idle_limit = 35s;
    /// How long a change that only moves a chat's time of last activity may wait for company.
    Duration quiet_delay = 30s;
};

}  // namespace pelko::bridge
