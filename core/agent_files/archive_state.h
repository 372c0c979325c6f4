#pragma once

#include <optional>

#include "base/time.h"

namespace pelko::agent_files {

/// Whether the user archived a chat in its agent's own application.
struct ArchiveState {
    bool archived = false;
    std::optional<Timestamp> at;  ///< Where the agent tells.

    /// Whether it was archived and not written to since. Agents may keep the time in whole seconds.
    bool archived_after(Timestamp last_input) const {
        return archived && (!at || std::min(*at, Timestamp::max() - 1s) + 1s >= last_input);
    }

    bool operator==(const ArchiveState&) const = default;
};

}  // namespace pelko::agent_files
