#pragma once

#include <string>

namespace pelko::inline records {

/// The computer that a card or a chat comes from.
struct Machine {
    std::string id;
    std::string name;
    bool operator==(const Machine&) const = default;
};

}  // namespace pelko::inline records
