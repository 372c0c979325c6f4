#pragma once

#include <string_view>

namespace pelko::messages {

/// Whether an agent's error reads as that of a usage or rate limit.
bool looks_like_usage_limit(std::string_view error);

}  // namespace pelko::messages
