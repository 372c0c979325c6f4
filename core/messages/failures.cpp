/*
 * Judges an error by its wording alone, looking for known phrases in a lower-cased copy.
 */
#include "core/messages/failures.h"

#include <algorithm>

#include "base/text.h"

namespace pelko::messages {

bool looks_like_usage_limit(std::string_view error) {
    // New phrases must be in lower case, since only the error is lowered. They also match inside
    // longer words, so "RateLimitError" is caught by "ratelimit". Spaces and underscores are
    // compared as they stand, which is why some phrases appear in several spellings.
    static constexpr std::string_view phrases[] = {"usage limit",
                                                   "rate limit",
                                                   "rate_limit",
                                                   "ratelimit",
                                                   "hit your limit",
                                                   "limit reached",
                                                   "limit will reset",
                                                   "quota",
                                                   "resource_exhausted",
                                                   "resource exhausted",
                                                   "too many requests",
                                                   "out of credits",
                                                   "credit balance is too low"};
    const auto lower = text::to_lower(error);
    return std::ranges::any_of(phrases,
                               [&](std::string_view phrase) { return lower.contains(phrase); });
}

}  // namespace pelko::messages
