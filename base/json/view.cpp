/*
 * Reads JSON text with simdjson and hands the result out as views. `Parser::parse` makes the root
 * view, and `ViewAccess` turns simdjson elements into views and back, which every accessor here
 * rests on. `parse_within_limits` tries the plain parse first; only after a number or depth error
 * does it scan the text by hand, rewrite the parts that are too big or too deep, and parse again.
 * Views point into the parser's state, so they have to be used, or copied with `to_value`, before
 * that parser parses anew.
 */
#include "base/json/view.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <vector>

#include "base/json/value.h"

namespace pelko::json {

namespace dom = simdjson::dom;

namespace {

/// Where the text that begins at `at`, with its quote, ends: past its closing quote. Nothing when
/// it is not closed.
std::optional<size_t> closed_text_end(std::string_view json, size_t at) {
    // The first `++at` steps over the opening quote, and a backslash skips two bytes, so an
    // escaped quote closes nothing. In `"a\"b"` the search stops at 2, goes on from 4 and finds
    // the closing quote at 5, which gives 6.
    for (++at; (at = json.find_first_of("\"\\", at)) != json.npos; at += 2) {
        if (json[at] == '"') return at + 1;
    }
    return std::nullopt;
}

// A text that is not closed counts as running to the end, so the scans below still move forward
// and stop on broken JSON.
size_t text_end(std::string_view json, size_t at) {
    return closed_text_end(json, at).value_or(json.size());
}

/// Where the object or array that begins at `at` ends: past its closing mark, or at the end.
size_t container_end(std::string_view json, size_t at) {
    // `at` has to stand on an opening mark, since `--depth` would wrap from zero. The two sorts of
    // bracket are counted alike, so `[}` ends at 2; `is_well_formed` is what refuses it.
    size_t depth = 0;
    while (at < json.size()) {
        const char c = json[at];
        // Texts are skipped whole, because a bracket inside one must not count.
        if (c == '"') {
            at = text_end(json, at);
            continue;
        }
        ++at;
        if (c == '[' || c == '{') ++depth;
        if ((c == ']' || c == '}') && --depth == 0) break;
    }
    return at;
}

/// Whether `token` is a number as JSON writes it.
bool is_number(std::string_view token) {
    // One when there is a minus sign, else zero, so that it is stepped over.
    size_t at = token.starts_with('-');
    const auto digits = [&] {
        const auto start = at;
        while (at < token.size() && token[at] >= '0' && token[at] <= '9') ++at;
        return at - start;
    };
    const auto whole = at;
    // At least one digit is needed, and a zero may only stand alone: `0` and `-0` pass, `01` does
    // not.
    if (digits() == 0 || (token[whole] == '0' && at - whole > 1)) return false;
    // The comma operator steps over the point before the digits are counted, so `1.` fails.
    if (at < token.size() && token[at] == '.' && (++at, digits() == 0)) return false;
    if (at < token.size() && (token[at] | 0x20) == 'e') {
        // Steps over the letter and, where there is one, a single sign. `1e+` then fails for want
        // of digits.
        at += 1 + (at + 1 < token.size() && (token[at + 1] == '+' || token[at + 1] == '-'));
        if (digits() == 0) return false;
    }
    return at == token.size();
}

/// Whether the inside of a text holds only escapes that JSON has. Its characters and its UTF-8 are
/// left to the reader, which checks them before all else.
bool has_valid_escapes(std::string_view text) {
    // Each escape is stepped over whole, so the second backslash of a pair is not taken for the
    // start of another escape.
    for (size_t at = text.find('\\'); at != text.npos; at = text.find('\\', at)) {
        if (at + 1 >= text.size()) return false;
        const char letter = text[at + 1];
        if (letter == 'u') {
            // There is a byte at `at + 1`, so `at + 2` is at most the size and `substr` cannot
            // throw. A short unit is caught by its size.
            const auto unit = text.substr(at + 2, 4);
            if (unit.size() < 4 || !std::ranges::all_of(unit, [](char c) {
                    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
                })) {
                return false;
            }
            at += 6;
        } else if (std::string_view(R"("\/bfnrt)").contains(letter)) {
            at += 2;
        } else {
            return false;
        }
    }
    return true;
}

/// Whether `json` is one whole value as JSON writes it, however deep it is nested: what the reader
/// cannot tell of a value too deep for it.
bool is_well_formed(std::string_view json) {
    // What may come next. The two states `ValueOrEnd` and `NameOrEnd` hold only right after an
    // opening mark, which is how `[]` passes and `[1,]` fails: after the comma a `Value` is due,
    // not an end.
    enum class Next : std::uint8_t {
        Value,
        ValueOrEnd,
        Name,
        NameOrEnd,
        Colon,
        CommaOrEnd,
        Nothing
    };
    // One entry for each open container, true for an object. It stands in for recursion, so very
    // deep nesting costs heap and not call stack.
    std::vector<bool> is_object;
    auto next = Next::Value;
    // Outside all containers one value is the whole document, so a second one, as in `1 2`, is
    // refused.
    const auto after_value = [&] { next = is_object.empty() ? Next::Nothing : Next::CommaOrEnd; };
    for (size_t at = 0; at < json.size();) {
        const char c = json[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++at;
            continue;
        }
        const bool value = next == Next::Value || next == Next::ValueOrEnd;
        const bool name = next == Next::Name || next == Next::NameOrEnd;
        size_t end = at + 1;
        if (c == '"') {
            const auto closed = closed_text_end(json, at);
            // `closed` is tested before it is read. The length leaves out both quotes: `"ab"` at 0
            // closes at 4, and 4 - 0 - 2 is 2.
            if ((!value && !name) || !closed ||
                !has_valid_escapes(json.substr(at + 1, *closed - at - 2))) {
                return false;
            }
            end = *closed;
            if (name) {
                next = Next::Colon;
            } else {
                after_value();
            }
        } else if (c == ':') {
            if (next != Next::Colon) return false;
            next = Next::Value;
        } else if (c == ',') {
            if (next != Next::CommaOrEnd) return false;
            // `CommaOrEnd` is set only while a container is open, so `back()` has an entry to
            // read.
            next = is_object.back() ? Next::Name : Next::Value;
        } else if (c == '{' || c == '[') {
            if (!value) return false;
            is_object.push_back(c == '{');
            next = c == '{' ? Next::NameOrEnd : Next::ValueOrEnd;
        } else if (c == '}' || c == ']') {
            const auto empty = c == '}' ? Next::NameOrEnd : Next::ValueOrEnd;
            // The state is tested first: each of the states that pass it means an open container,
            // without which `back()` must not be called. The second test refuses `[1}`.
            if ((next != empty && next != Next::CommaOrEnd) || is_object.back() != (c == '}')) {
                return false;
            }
            is_object.pop_back();
            after_value();
        } else {
            // The token runs to the next white space, mark or quote, or to the end of the text. It
            // is never empty, as `c` is none of these.
            end = std::min(json.find_first_of(" \t\n\r,:[]{}\"", at), json.size());
            const auto token = json.substr(at, end - at);
            if (!value ||
                !(token == "true" || token == "false" || token == "null" || is_number(token))) {
                return false;
            }
            after_value();
        }
        at = end;
    }
    // Refuses an empty text and one that ends inside a container.
    return next == Next::Nothing;
}

/// What stands for `number` where it is a whole number, written as JSON writes one, that does not
/// fit 64 bits: itself as a fraction, or null past the range of one. Nothing for any other.
std::optional<std::string> number_within_limits(std::string_view number) {
    const bool negative = number.starts_with('-');
    const auto digits = number.substr(negative);
    const bool is_whole = !digits.empty() && (digits.size() == 1 || digits[0] != '0') &&
                          digits.find_first_not_of("0123456789") == digits.npos;
    // Every whole number of 18 digits or fewer fits 64 bits, so most numbers leave here without
    // being converted.
    if (!is_whole || digits.size() < 19) return std::nullopt;
    const auto* end = number.data() + number.size();
    std::int64_t whole = 0;
    std::uint64_t positive = 0;
    // The sign picks the type to fit: 18446744073709551615 is left alone, while
    // 18446744073709551616 becomes `18446744073709551616e0`.
    const auto fits = negative ? std::from_chars(number.data(), end, whole).ec
                               : std::from_chars(number.data(), end, positive).ec;
    if (fits == std::errc()) return std::nullopt;
    double fraction = 0;
    const bool is_finite = std::from_chars(number.data(), end, fraction).ec == std::errc();
    // The exponent changes no digit but makes simdjson read the number as a double.
    return is_finite ? std::string(number) + "e0" : "null";
}

/// `json` with what `number_within_limits` gives for each number, and null for each value nested
/// deeper than `max_depth`. Nothing when there is neither. All else stays as it stands, so that
/// whatever else is wrong with the text still is.
std::optional<std::string> within_limits(std::string_view json) {
    std::string tamed;
    bool changed = false;
    int depth = 0;
    for (size_t at = 0; at < json.size();) {
        const char c = json[at];
        size_t end = at + 1;
        if (c == '"') {
            end = text_end(json, at);
        } else if ((c == '[' || c == '{') && depth == max_depth) {
            end = container_end(json, at);
            // Putting null in its place would hide any error inside, so the part is checked first,
            // and a broken one leaves the whole text refused.
            if (!is_well_formed(json.substr(at, end - at))) return std::nullopt;
            tamed += "null";
            changed = true;
            at = end;
            continue;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // A stray closing mark must not take the depth below zero. It is copied like the rest,
            // and the second parse refuses it.
            depth -= depth > 0;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // Takes in every character a number can have, even in a wrong order.
            // `number_within_limits` gives nothing for such a run, which is then copied as it is.
            end = std::min(json.find_first_not_of("+-.0123456789eE", at), json.size());
            if (auto number = number_within_limits(json.substr(at, end - at))) {
                tamed += *number;
                changed = true;
                at = end;
                continue;
            }
        }
        tamed += json.substr(at, end - at);
        at = end;
    }
    return changed ? std::optional(std::move(tamed)) : std::nullopt;
}

}  // namespace

// The one place that knows how a `View` stores its element, which keeps simdjson's types out of
// the header.
struct ViewAccess {
    static View wrap(dom::element element) {
        View view;
        // `bit_cast` compiles only while an element has exactly the size of the two words in
        // `View`.
        view.element_ = std::bit_cast<decltype(view.element_)>(element);
        view.kind_ = kind_of(element);
        return view;
    }

    /// The view as simdjson's `T`, if it is one.
    template <class T>
    static std::optional<T> get(View view) {
        T value{};
        // An absent view holds no element, so `exists` has to be asked first. `get` returns an
        // error code, which is true on failure.
        if (!view.exists() || std::bit_cast<dom::element>(view.element_).get(value)) {
            return std::nullopt;
        }
        return value;
    }

    static Kind kind_of(dom::element element) {
        switch (element.type()) {
            case dom::element_type::NULL_VALUE:
                return Kind::Null;
            case dom::element_type::BOOL:
                return Kind::Bool;
            case dom::element_type::STRING:
                return Kind::String;
            case dom::element_type::ARRAY:
                return Kind::Array;
            case dom::element_type::OBJECT:
                return Kind::Object;
            // Integers and doubles share one kind; the accessors tell them apart.
            default:
                return Kind::Number;
        }
    }
};

std::optional<bool> View::as_bool() const {
    return ViewAccess::get<bool>(*this);
}

std::optional<std::int64_t> View::as_int() const {
    return ViewAccess::get<std::int64_t>(*this);
}

std::optional<std::uint64_t> View::as_uint() const {
    return ViewAccess::get<std::uint64_t>(*this);
}

std::optional<double> View::as_double() const {
    return ViewAccess::get<double>(*this);
}

std::optional<std::string_view> View::as_string() const {
    return ViewAccess::get<std::string_view>(*this);
}

std::optional<std::string> View::copy_string() const {
    return std::optional<std::string>(as_string());
}

std::string_view View::string_or(std::string_view fallback) const {
    return as_string().value_or(fallback);
}

View View::operator[](std::string_view name) const {
    View found;
    if (const auto object = ViewAccess::get<dom::object>(*this)) {
        // Goes on after a match so that the last one wins: `a` in `{"a":1,"a":2}` gives 2. Each
        // lookup therefore walks the whole object.
        for (auto member = object->begin(); member != object->end(); ++member) {
            if (member.key() == name) found = ViewAccess::wrap(member.value());
        }
    }
    return found;
}

View View::operator[](std::size_t index) const {
    const auto array = ViewAccess::get<dom::array>(*this);
    dom::element element;
    // An index past the end is an error from `at` and gives an absent view.
    return array && !array->at(index).get(element) ? ViewAccess::wrap(element) : View();
}

std::vector<View> View::elements() const {
    std::vector<View> elements;
    if (const auto array = ViewAccess::get<dom::array>(*this)) {
        elements.reserve(array->size());
        for (const auto element : *array) elements.push_back(ViewAccess::wrap(element));
    }
    return elements;
}

std::vector<ViewMember> View::members() const {
    std::vector<ViewMember> members;
    if (const auto object = ViewAccess::get<dom::object>(*this)) {
        members.reserve(object->size());
        for (const auto [name, value] : *object) members.push_back({name, ViewAccess::wrap(value)});
    }
    return members;
}

Value View::to_value() const {
    Value value;
    switch (kind_) {
        case Kind::Absent:
            return Value::absent();
        case Kind::Null:
            break;
        case Kind::Bool:
            return is_true();
        case Kind::Number:
            // The order matters, since `as_double` takes integers too: 5 stays signed,
            // 18446744073709551615 becomes unsigned, and only what fits neither becomes a double.
            if (const auto number = as_int()) return *number;
            if (const auto number = as_uint()) return *number;
            return as_double();
        case Kind::String:
            return string_or();
        case Kind::Array:
            value = Array();
            for (const auto element : elements()) value.push(element.to_value());
            break;
        case Kind::Object:
            value = Object();
            for (const auto& [name, member] : members()) {
                value.as_object()->append(std::string(name), member.to_value());
            }
            break;
    }
    return value;
}

// Keeps the last error beside the parser, for `parse_within_limits` to tell why `parse` gave
// nothing.
struct Parser::State {
    dom::parser parser;
    simdjson::error_code error = simdjson::SUCCESS;
};

// These are defaulted here and not in the header because `unique_ptr` needs the whole of `State`
// to delete it.
Parser::Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;
Parser::~Parser() = default;

View Parser::parse(std::string_view text) & {
    // Returns before the state is touched, so an empty text neither makes a parser nor changes the
    // stored error.
    if (text.empty()) return {};
    if (!state_) {
        // Kept only once `allocate` has succeeded, so after a failure the next call tries again.
        auto state = std::make_unique<State>();
        // simdjson counts the document itself as a level.
        if (state->parser.allocate(text.size(), max_depth + 1)) return {};
        state_ = std::move(state);
    }
    dom::element root;
    state_->error = state_->parser.parse(text.data(), text.size()).get(root);
    return state_->error ? View() : ViewAccess::wrap(root);
}

View Parser::parse_within_limits(std::string_view text) & {
    // Without a state there is no error to read below, so that case has to leave here.
    if (const auto view = parse(text); view.exists() || !state_) return view;
    // Only these errors can come of a number or of the depth; the other ones stay.
    if (state_->error != simdjson::NUMBER_ERROR && state_->error != simdjson::DEPTH_ERROR) {
        return {};
    }
    // The rewritten text dies on return, but the views point into the parser's own buffers and not
    // into it.
    const auto tamed = within_limits(text);
    return tamed ? parse(*tamed) : View();
}

std::string to_text(View view) {
    return to_text(view.to_value());
}

}  // namespace pelko::json
