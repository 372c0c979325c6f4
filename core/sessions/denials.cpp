/*
 * Tells the user's own words in a denial from the stock messages: any other decision, a stock
 * message or an empty one gives nothing.
 */
#include "core/sessions/denials.h"

#include "base/text.h"
#include "base/utility.h"

namespace pelko::sessions {

std::optional<std::string> typed_reason(const PermissionDecision& decision) {
    const auto* deny = std::get_if<Deny>(&decision);
    if (!deny || is_one_of(deny->message, {plain_denial, plain_stop, plain_no_answer})) {
        return std::nullopt;
    }
    return text::non_empty(deny->message);
}

}  // namespace pelko::sessions
