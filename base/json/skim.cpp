/*
 * Walks JSON text from front to back with simdjson's on-demand parser and hands each value to a
 * callback as it is met. `visit_object` copies the line into a padded buffer, opens its object and
 * lets `visit_fields` call back for each member; the callback may go deeper through
 * `visit_members` and `visit_elements`. Every `Skim` of a line points to the same damage flag, a
 * local of `visit_object`. Once it is set, the loops stop one after another and the line as a
 * whole fails.
 */
#include "base/json/skim.h"

#include <simdjson.h>

#include <string>

namespace pelko::json {

namespace ondemand = simdjson::ondemand;

namespace {

ondemand::value& value_of(void* value) {
    return *static_cast<ondemand::value*>(value);
}

/// Visits the members of an object, and tells whether the text held up.
bool visit_fields(ondemand::object& object, void* visit, auto call, bool* damaged, auto make_skim) {
    for (auto field : object) {
        std::string_view name;
        ondemand::value value;
        if (field.unescaped_key().get(name) || field.value().get(value)) return false;
        call(visit, name, make_skim(&value, damaged));
        // The callback may have met damage inside the value, and the parser's place in the text
        // means nothing after that.
        if (*damaged) return false;
    }
    return true;
}

// The type shows in the first character, so a mismatch consumes nothing and the value can still be
// read as another kind.
bool has_type(ondemand::value& value, ondemand::json_type wanted) {
    ondemand::json_type type;
    return !value.type().get(type) && type == wanted;
}

}  // namespace

// Strings handed out lie in the parser's own buffer, which the next `iterate` reuses; hence they
// last until the next line.
struct Skimmer::State {
    ondemand::parser parser;
    std::string padded;  ///< The line, followed by the room that simdjson reads beyond it.
};

std::optional<std::string_view> Skim::as_string() {
    std::string_view text;
    if (!has_type(value_of(value_), ondemand::json_type::string)) return std::nullopt;
    if (value_of(value_).get_string().get(text)) {
        *damaged_ = true;
        return std::nullopt;
    }
    return text;
}

std::optional<bool> Skim::as_bool() {
    bool flag = false;
    if (!has_type(value_of(value_), ondemand::json_type::boolean)) return std::nullopt;
    // Reached by a text such as `trux`, which starts like a boolean but is none: that is damage,
    // not another kind.
    if (value_of(value_).get_bool().get(flag)) {
        *damaged_ = true;
        return std::nullopt;
    }
    return flag;
}

void Skim::visit_members(void* visit, MemberVisit call) {
    ondemand::object object;
    if (!has_type(value_of(value_), ondemand::json_type::object)) return;
    if (value_of(value_).get_object().get(object) ||
        !visit_fields(object, visit, call, damaged_,
                      [](ondemand::value* value, bool* damaged) { return Skim(value, damaged); })) {
        *damaged_ = true;
    }
}

void Skim::visit_elements(void* visit, ElementVisit call) {
    ondemand::array array;
    if (!has_type(value_of(value_), ondemand::json_type::array)) return;
    if (value_of(value_).get_array().get(array)) {
        *damaged_ = true;
        return;
    }
    for (auto element : array) {
        ondemand::value value;
        if (element.get(value)) {
            *damaged_ = true;
            return;
        }
        call(visit, Skim(&value, damaged_));
        if (*damaged_) return;
    }
}

// These are defined here because `unique_ptr` needs the complete `State` to delete it. A
// moved-from skimmer has no state and must be assigned to before it skims again.
Skimmer::Skimmer() : state_(std::make_unique<State>()) {}
Skimmer::Skimmer(Skimmer&&) noexcept = default;
Skimmer& Skimmer::operator=(Skimmer&&) noexcept = default;
Skimmer::~Skimmer() = default;

bool Skimmer::visit_object(std::string_view text, void* visit, Skim::MemberVisit call) {
    State& state = *state_;
    state.padded.assign(text);
    state.padded.append(simdjson::SIMDJSON_PADDING, ' ');
    ondemand::document document;
    ondemand::object object;
    // The parser gets the length of the text and, apart from it, the size of the buffer with its
    // padding.
    if (state.parser.iterate(state.padded.data(), text.size(), state.padded.size()).get(document) ||
        document.get_object().get(object)) {
        return false;
    }
    bool damaged = false;
    const bool whole =
        visit_fields(object, visit, call, &damaged,
                     [](ondemand::value* value, bool* damaged) { return Skim(value, damaged); });
    // Past the object's end, the document must end too.
    const char* rest = nullptr;
    // For `{"a":1} {}` the location is the second object, not the end, so the result is false.
    return whole && !damaged && document.current_location().get(rest) == simdjson::OUT_OF_BOUNDS;
}

}  // namespace pelko::json
