/*
 * Repairs the text, parses the repaired copy and takes nothing from it but the id.
 */
#include "app/commands/unreadable_calls.h"

#include "base/json/lone_surrogates.h"

namespace pelko::commands {

std::optional<json::Value> unreadable_call_id(std::string_view text) {
    const auto repaired = json::with_lone_surrogates_replaced(text);
    // Without a repair the fault lies elsewhere, and no id is given.
    if (!repaired) return std::nullopt;
    const auto call = json::parse(*repaired);
    if (!call || !call->has("id")) return std::nullopt;
    return (*call)["id"];
}

}  // namespace pelko::commands
