#pragma once

#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "base/text.h"
#include "core/records/reading.h"
#include "tests/support/results.h"

namespace pelko::readings {

/// Needs a summary, and ends in an offer that is no question.
inline constexpr std::string_view long_message =
    "I fixed the login bug.\n\n- Opened #42 from fix/login\n- 12 tests pass\n\n"
    "Say the word and I'll merge it, or I can close it.";

/// The JSON of a reading with these further members, which are written with single quotes.
inline std::string answer_with(std::string_view members,
                               std::string_view headline = "Login is fixed") {
    return text::replace_all(fmt::format("{{'level':'needs_you','headline':'{}'{}{}}}", headline,
                                         members.empty() ? "" : ",", members),
                             "'", "\"");
}

inline Reading reading_with(std::string_view members,
                            std::string_view headline = "Login is fixed") {
    return test::must(json::from_text<Reading>(answer_with(members, headline)));
}

inline constexpr std::string_view go_ahead =
    "'interaction':'confirm','yes':'Yes, merge #42','yes_label':'Merge it','no':'Not now'";

}  // namespace pelko::readings
