#pragma once

#include <string>

#include "base/json/tag.h"

namespace pelko::inline records {

/// The computer that a card or a chat comes from.
struct Machine {
    std::string id;
    std::string name;
    bool operator==(const Machine&) const = default;
};

json::Form json_form(json::Tag<Machine>);

}  // namespace pelko::inline records
