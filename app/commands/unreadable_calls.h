#pragma once

#include <optional>
#include <string_view>

#include "base/json/value.h"

/// Calls whose text is not JSON. One such fault leaves the call's id readable: the escape of a lone
/// surrogate (`json::with_lone_surrogates_replaced`). Such a call is answered, under its own id,
/// with `json::lone_surrogate_refusal`, which the page shows while it keeps what was typed.
namespace pelko::commands {

/// The id of a call that fails to parse only for escapes of lone surrogates; nothing for any other
/// fault.
std::optional<json::Value> unreadable_call_id(std::string_view text);

}  // namespace pelko::commands
