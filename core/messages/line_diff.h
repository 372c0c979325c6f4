#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace pelko::messages {

enum class LineChange : char { Kept = ' ', Removed = '-', Added = '+' };

struct DiffLine {
    LineChange change;
    std::string_view text;
};

/// Every line of both versions in order, with as few changes as possible and, within a changed
/// block, the removed lines first. Nothing when the deadline passes.
std::optional<std::vector<DiffLine>> diff_lines(std::span<const std::string_view> before,
                                                std::span<const std::string_view> after,
                                                Instant deadline);

}  // namespace pelko::messages
