#pragma once

#include <optional>
#include <string_view>

#include "base/json/value.h"

/// Calls whose text is not JSON. One such fault leaves the call's id readable: the escape of a lone
/// surrogate, which a JavaScript string may hold and no Unicode text can, as when a note ends in
/// half of an emoji. Such a call is answered, under its own id, with a refusal that the page shows
/// while it keeps what was typed.
namespace pelko::commands {

inline constexpr std::string_view lone_surrogate_refusal =
    "This text holds a broken character (a lone surrogate). Delete it and send again.";

/// The id of a call that fails to parse only for escapes of lone surrogates; nothing for any other
/// fault.
std::optional<json::Value> unreadable_call_id(std::string_view text);

}  // namespace pelko::commands
