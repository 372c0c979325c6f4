#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/records/card.h"

/// Antigravity's question cards name their options by position: "o1", "o2" and so on.
namespace pelko::antigravity {

void add_numbered_option(Card& card, std::string label);

/// The indexes that the answer picks among `count` options, in its order. Nothing when one of its
/// ids names no option.
std::optional<std::vector<size_t>> parse_choice_indexes(const Answer& answer, size_t count);

}  // namespace pelko::antigravity
