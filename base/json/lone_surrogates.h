#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelko::json {

/// What is said of a text that holds the escape of a lone surrogate: half of the pair that makes
/// one character, which a JavaScript string may hold and no Unicode text can, as when a note ends
/// in half of an emoji. No JSON reader of ours takes such a text.
inline constexpr std::string_view lone_surrogate_refusal =
    "This text holds a broken character (a lone surrogate). Delete it and send again.";

/// The JSON text with each escape of a lone surrogate read as U+FFFD, so that what else it says can
/// be read; nothing when it holds none.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view text);

}  // namespace pelko::json
