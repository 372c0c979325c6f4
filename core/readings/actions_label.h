#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/records/card_parts.h"

namespace pelko::readings {

inline constexpr std::string_view default_verb = "Do";

/// The main button of a card with these actions, for those that are on: "Delete 2 of 3 · 60 GB".
/// The total is there when each of them has an amount, and all in one unit.
std::string pick_many_primary_label(std::string_view verb, std::span<const ActionItem> actions);

}  // namespace pelko::readings
