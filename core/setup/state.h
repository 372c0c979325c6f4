#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelko::setup {

/// The card by which a paired phone shows that it reaches this computer.
struct PhoneTest {
    std::optional<std::string> card_id;
    /// RFC 3339, once the card was answered with its button.
    std::optional<std::string> answered_at;
};

struct State {
    /// The repairs that Pelko made by itself in this run, for the settings screen to mention: the
    /// names of the agents whose hook entries pointed at an older place of the hook program.
    std::vector<std::string> hooks_updated;
    PhoneTest phone_test;
};

}  // namespace pelko::setup
