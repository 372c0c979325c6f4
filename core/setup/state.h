#pragma once

#include <string>
#include <vector>

namespace pelko::setup {

/// The repairs that Pelko made by itself in this run, for the settings screen to mention.
struct State {
    /// The names of the agents whose hook entries pointed at an older place of the hook program.
    std::vector<std::string> hooks_updated;
};

}  // namespace pelko::setup
