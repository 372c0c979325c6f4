// Our JSON reader and writer, against each other and against simdjson behind `json::View`.

#include "base/json/reader.h"
#include "base/json/value.h"
#include "base/json/view.h"
#include "base/text.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {
namespace {

/// simdjson refuses numbers that do not fit 64 bits, and does not keep the spelling of others.
bool has_only_plain_integers(const json::Value& value) {
    if (const auto* number = value.as_number()) return value.as_int() && number->text != "-0";
    return std::ranges::all_of(value.elements(), has_only_plain_integers) &&
           std::ranges::all_of(value.members(), has_only_plain_integers, &json::Member::value);
}

}  // namespace

void try_input(std::string_view input) {
    require(json::parse(json::quoted(input)) == json::Value(text::lossy_utf8(input)),
            "any bytes can be written as a string and read back");

    const auto value = json::parse(input);
    json::Reader skipper(input);
    require((skipper.skip_value() && skipper.finish()) == value.has_value(),
            "skipping a value checks it as reading does");

    json::Parser parser;
    const auto view = parser.parse(input);
    if (!value) {
        // simdjson does not count an empty array or object as a level.
        const bool is_too_deep = value.error().message.starts_with("recursion limit");
        return require(is_too_deep || !view.exists(), "what we refuse, simdjson refuses");
    }

    const auto compact = json::to_text(*value);
    const auto reread = json::parse(json::to_pretty_text(*value));
    require(reread && json::to_text(*reread) == compact, "what is written reads back the same");
    if (has_only_plain_integers(*value)) {
        require(view.exists() && json::to_text(view) == compact, "simdjson reads the same");
    }
}

}  // namespace pelko::fuzz
