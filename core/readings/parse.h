#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records/reading.h"

namespace pelko::readings {

/// The reading in a helper's answer, which may wrap it in prose or a code fence. Its texts are
/// tidied and held to the lengths that a card has room for. Nothing unless all of it reads.
std::optional<Reading> parse_reading(std::string_view answer);

/// Without dashes as punctuation, doubled spaces or quotation marks around it.
std::string clean_reading_text(std::string_view text);

/// At most `limit` characters, cut between words where that loses little, with an ellipsis.
std::string clamp_reading_text(std::string_view text, size_t limit);

}  // namespace pelko::readings
