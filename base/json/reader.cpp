/*
 * Reads JSON by recursive descent, straight from the caller's text, one value at a time.
 * Containers are opened by enter() and walked by next_item(), which returns false both at the
 * closing bracket and on a failure, so a loop over items has to end with ok(). The first failure
 * is kept with its position, and error() turns it into a message. Strings with escapes are built
 * in the one buffer `unescaped_`, so such a view lasts only until the next string with escapes is
 * scanned.
 */
#include "base/json/reader.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/json/scan.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/text.h"

namespace pelko::json {

namespace {

using text::is_ascii_digit;
using text::parse_number;

constexpr std::string_view end_in_value = "EOF while parsing a value";
constexpr std::string_view end_in_string = "EOF while parsing a string";
constexpr std::string_view end_in_list = "EOF while parsing a list";
constexpr std::string_view end_in_object = "EOF while parsing an object";
/// From this length on, an unescaped text goes into its value as it is, spare room and all.
constexpr std::size_t handed_over_bytes = 64 << 10;

bool is_space(char character) {
    return character == ' ' || character == '\n' || character == '\t' || character == '\r';
}

// True for what fits either 64-bit type, from -2^63 to 2^64 - 1. A longer run of digits is not
// whole here and is described as floating point.
bool is_whole(std::string_view token) {
    return parse_number<std::uint64_t>(token) || parse_number<std::int64_t>(token);
}

std::string describe_number(std::string_view token) {
    if (is_whole(token)) return fmt::format("integer `{}`", token);
    const auto number = parse_number<double>(token);
    return fmt::format("floating point `{}`", number ? floating_text(*number) : token);
}

}  // namespace

// An empty view may carry a null pointer, while a null `failed_at_` is what rewind() sets for no
// failure. Pointing at "" keeps the position of a failure in empty text distinct from that.
Reader::Reader(std::string_view text, Source source)
    : begin_(text.empty() ? "" : text.data()),
      position_(begin_),
      end_(begin_ + text.size()),
      first_invalid_byte_(begin_ + detail::valid_utf8_length(text)),
      source_(source),
      reports_position_(source == Source::Text) {}

// The comparison with the space character is a quick way out for ordinary characters. Where char
// is signed, bytes above ASCII pass it as negative numbers, and is_space() then turns them down.
inline void Reader::skip_space() {
    const char* position = position_;
    while (position != end_ && *position <= ' ' && is_space(*position)) ++position;
    position_ = position;
}

// Consumes nothing but space and judges by one byte, so `nope` is still Null until scan_word()
// checks the rest. Absent means the end of the text or a byte that begins no value, such as a
// closing bracket.
Kind Reader::peek() {
    skip_space();
    if (position_ == end_) return Kind::Absent;
    switch (*position_) {
        case '"':
            return Kind::String;
        case '{':
            return Kind::Object;
        case '[':
            return Kind::Array;
        case 'n':
            return Kind::Null;
        case 't':
        case 'f':
            return Kind::Bool;
        default:
            return is_ascii_digit(*position_) || *position_ == '-' ? Kind::Number : Kind::Absent;
    }
}

// Finding something else is no failure: only space has been consumed, and the value can still be
// read as another type.
bool Reader::take_null() {
    constexpr std::string_view null = "null";
    skip_space();
    if (!std::string_view(position_, end_).starts_with(null)) return false;
    position_ += null.size();
    return true;
}

bool Reader::read_bool(bool& flag) {
    if (peek() != Kind::Bool) return fail_type("a boolean");
    flag = at('t');
    return scan_word(flag ? "true" : "false");
}

// On failure `number` keeps its old value. A negative number or a fraction passes scan_number()
// and is turned down by the conversion.
bool Reader::read_unsigned(std::uint64_t& number, std::uint64_t max, std::string_view expected) {
    if (peek() != Kind::Number) return fail_type(expected);
    std::string_view token;
    if (!scan_number(token)) return false;
    const auto parsed = parse_number<std::uint64_t>(token);
    if (!parsed || *parsed > max) return fail_number(token, expected);
    number = *parsed;
    return true;
}

bool Reader::read_signed(std::int64_t& number, std::int64_t min, std::int64_t max,
                         std::string_view expected) {
    if (peek() != Kind::Number) return fail_type(expected);
    std::string_view token;
    if (!scan_number(token)) return false;
    const auto parsed = parse_number<std::int64_t>(token);
    if (!parsed || *parsed < min || *parsed > max) return fail_number(token, expected);
    number = *parsed;
    return true;
}

bool Reader::read_floating(double& number) {
    if (peek() != Kind::Number) return fail_type("f64");
    std::string_view token;
    if (!scan_number(token)) return false;
    const auto parsed = parse_number<double>(token);
    // The token has already passed the number grammar, so what can still be wrong is its
    // magnitude.
    if (!parsed) return fail("number out of range");
    number = *parsed;
    return true;
}

bool Reader::read_string(std::string_view& text, std::string_view expected) {
    skip_space();
    return at('"') ? scan_string(text) : fail_type(expected);
}

bool Reader::read_value(Value& value) {
    const auto kind = peek();
    // peek() has skipped the space, so the offset is that of the value's first byte.
    value.offset_ = static_cast<std::size_t>(position_ - begin_);
    std::string_view text;
    switch (kind) {
        case Kind::Absent:
            break;
        case Kind::Null:
            value.data_ = nullptr;
            return scan_word("null");
        case Kind::Bool:
            return read_bool(value.data_.emplace<bool>());
        case Kind::Number:
            if (!scan_number(text)) return false;
            value.data_.emplace<Number>(std::string(text));
            return true;
        case Kind::String:
            if (!scan_string(text)) return false;
            // A long text that had escapes is handed over rather than copied, so that it is never
            // held twice beside the text that it was read from (a request may carry the whole of
            // a file). A short one is copied, which leaves it no spare room.
            if (text.data() == unescaped_.data() && text.size() >= handed_over_bytes) {
                // The moved-from buffer needs no reset, since scan_string() assigns to it before
                // appending.
                value.data_.emplace<std::string>(std::move(unescaped_));
            } else {
                value.data_.emplace<std::string>(text);
            }
            return true;
        case Kind::Array:
            return read_array(value);
        case Kind::Object:
            return read_object(value);
    }
    return fail_no_value();
}

bool Reader::read_array(Value& value) {
    auto& elements = value.data_.emplace<Array>();
    if (!enter()) return false;
    // The element is added before it is read, so after a failure the array still holds the
    // elements so far and the unfinished one.
    while (next_element() && read_value(elements.emplace_back())) {
    }
    return ok();
}

bool Reader::read_object(Value& value) {
    auto& members = value.data_.emplace<Object>().members();
    if (!enter()) return false;
    for (std::string_view name; next_member(name);) {
        // Repeated names are not looked for: each occurrence becomes a member of its own, in the
        // order of the text.
        auto& member = members.emplace_back();
        // Stored before the value is read, because `name` may view `unescaped_`, which a string in
        // the value can overwrite.
        member.name = name;
        if (!read_value(member.value)) break;
    }
    return ok();
}

// Skipped values are held to the same grammar and depth limit as values that are read. Strings are
// unescaped here too, so a view of an earlier escaped string does not survive a skip.
bool Reader::skip_value() {
    std::string_view text;
    switch (peek()) {
        case Kind::Absent:
            break;
        case Kind::Null:
            return scan_word("null");
        case Kind::Bool:
            return scan_word(at('t') ? "true" : "false");
        case Kind::Number:
            return scan_number(text);
        case Kind::String:
            return scan_string(text);
        case Kind::Array:
            if (!enter()) return false;
            while (next_element() && skip_value()) {
            }
            return ok();
        case Kind::Object:
            if (!enter()) return false;
            while (next_member(text) && skip_value()) {
            }
            return ok();
    }
    return fail_no_value();
}

bool Reader::begin_array(std::string_view expected) {
    return peek() == Kind::Array ? enter() : fail_type(expected);
}

bool Reader::begin_object(std::string_view expected) {
    return peek() == Kind::Object ? enter() : fail_type(expected);
}

// Expects the position to be on the opening bracket. With 127 containers open, the next one fails
// here; next_item() gives a level back when it consumes the closing bracket.
bool Reader::enter() {
    if (depth_ == max_depth) return fail_ahead("recursion limit exceeded");
    ++depth_;
    ++position_;
    at_first_item_ = true;
    return true;
}

inline bool Reader::next_item(char closer) {
    const bool is_list = closer == ']';
    // One flag serves all depths: an inner container sets it on entry and its first call here
    // clears it, so the outer one finds it false again and asks for a comma. In `[1,2]` the first
    // call stops at 1, the second takes the comma, and the third takes the bracket and returns
    // false.
    const bool is_first = std::exchange(at_first_item_, false);
    skip_space();
    if (position_ == end_) return fail_ahead(is_list ? end_in_list : end_in_object);
    if (at(closer)) {
        ++position_;
        --depth_;
        return false;
    }
    if (is_first) return true;
    if (!at(',')) return fail_ahead(is_list ? "expected `,` or `]`" : "expected `,` or `}`");
    ++position_;
    skip_space();
    if (position_ == end_) return fail_ahead(end_in_value);
    // The closing bracket is accepted only in place of a comma, so `[1,]` fails here.
    return !at(closer) || fail_ahead("trailing comma");
}

bool Reader::next_element() {
    return next_item(']');
}

// Leaves the position just after the colon, ready for the value. The value must be read or skipped
// before the next call.
bool Reader::next_member(std::string_view& name) {
    if (!next_item('}')) return false;
    if (!at('"')) return fail_ahead("key must be a string");
    if (!scan_string(name)) return false;
    skip_space();
    if (!at(':')) return fail_ahead(position_ == end_ ? end_in_object : "expected `:`");
    ++position_;
    return true;
}

// Reading a value stops right behind it, so a caller that wants the text to hold just one value
// has to call this last.
bool Reader::finish() {
    skip_space();
    return position_ == end_ || fail_ahead("trailing characters");
}

// A failed read may have stopped several containers deep, so the depth goes back along with the
// position. The mark has to stand before a value, where next_item() has already cleared the
// first-item flag; one taken between an opening bracket and its first item would make that item
// need a comma.
void Reader::rewind(Mark mark) {
    position_ = mark.position;
    depth_ = mark.depth;
    at_first_item_ = false;
    failed_at_ = nullptr;
}

bool Reader::scan_word(std::string_view word) {
    for (const char letter : word) {
        if (position_ == end_) return fail(end_in_value);
        // The wrong letter is consumed before the failure is recorded, so that the reported column
        // is that of the letter.
        if (*position_++ != letter) return fail("expected ident");
    }
    return true;
}

bool Reader::scan_digits() {
    if (position_ == end_) return fail(end_in_value);
    if (!is_ascii_digit(*position_)) return fail_ahead("invalid number");
    position_ = std::find_if_not(position_, end_, is_ascii_digit);
    return true;
}

bool Reader::scan_number(std::string_view& token) {
    const char* start = position_;
    if (at('-')) ++position_;
    if (at('0')) {
        // A leading zero stands alone: `0`, `-0` and `0.5` pass, and `01` fails on the 1.
        if (++position_ != end_ && is_ascii_digit(*position_)) return fail_ahead("invalid number");
    } else if (!scan_digits()) {
        return false;
    }
    if (at('.')) {
        ++position_;
        if (!scan_digits()) return false;
    }
    if (at('e') || at('E')) {
        ++position_;
        if (at('+') || at('-')) ++position_;
        if (!scan_digits()) return false;
    }
    token = {start, position_};
    return true;
}

/// Stops on the closing quotation mark or on a backslash.
inline bool Reader::scan_plain_run() {
    position_ = detail::find_escapable(position_, end_);
    // Outside a string, no byte above ASCII gets past the grammar.
    if (position_ > first_invalid_byte_) {
        // The run has gone past a byte that is not valid UTF-8, so the position goes back for the
        // error to point at that byte.
        position_ = first_invalid_byte_;
        return fail_ahead("invalid unicode code point");
    }
    if (position_ == end_) return fail(end_in_string);
    return *position_ == '"' || *position_ == '\\' ||
           fail_ahead(R"(control character (\u0000-\u001F) found while parsing a string)");
}

// Expects the position to be on the opening quotation mark. Without escapes the result views the
// input itself and nothing is copied.
bool Reader::scan_string(std::string_view& text) {
    const char* start = ++position_;
    if (!scan_plain_run()) return false;
    if (*position_ == '"') {
        text = {start, position_++};
        return true;
    }
    unescaped_.assign(start, position_);
    // Each round consumes a backslash, its escape and the plain run behind it. The same increment
    // consumes the closing quotation mark, which ends the loop.
    while (*position_++ == '\\') {
        if (!scan_escape()) return false;
        start = position_;
        if (!scan_plain_run()) return false;
        unescaped_.append(std::string_view(start, position_));
    }
    text = unescaped_;
    return true;
}

bool Reader::scan_escape() {
    if (position_ == end_) return fail(end_in_string);
    const char letter = *position_++;
    if (letter == 'u') return scan_unicode_escape();
    // The two tables run in parallel: the index of the letter is the index of the byte it stands
    // for.
    const auto index = detail::escape_letters.find(letter);
    if (index == std::string_view::npos) return fail("invalid escape");
    unescaped_ += detail::escaped_bytes[index];
    return true;
}

bool Reader::scan_unicode_escape() {
    constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
    constexpr char32_t first_leading = 0xD800, first_trailing = 0xDC00, surrogates = 0x400;
    char32_t character = 0;
    if (!scan_hex_unit(character)) return false;
    // Unsigned subtraction tests both ends of the range at once: a unit below DC00 wraps round to
    // a huge number and is not less than 400 hex.
    if (character - first_trailing < surrogates) return fail(lone_surrogate);
    if (character - first_leading < surrogates) {
        if (!std::string_view(position_, end_).starts_with("\\u")) {
            return fail_ahead("unexpected end of hex escape");
        }
        position_ += 2;
        char32_t trailing = 0;
        if (!scan_hex_unit(trailing)) return false;
        if (trailing - first_trailing >= surrogates) return fail(lone_surrogate);
        // For the units D83D and DE00 this is 10000 + 3D * 400 + 200 in hex, which gives 1F600.
        character =
            0x10000 + (character - first_leading) * surrogates + (trailing - first_trailing);
    }
    text::append_char(unescaped_, character);
    return true;
}

bool Reader::scan_hex_unit(char32_t& unit) {
    constexpr std::size_t length = 4;
    const auto digits = std::string_view(position_, end_).substr(0, length);
    position_ += digits.size();
    if (digits.size() < length) return fail(end_in_string);
    std::uint16_t parsed = 0;
    // Four hex digits always fit 16 bits, so the only fault left is a character that is no hex
    // digit, at which from_chars stops early. It takes neither a sign nor a 0x prefix.
    if (std::from_chars(digits.data(), position_, parsed, 16).ptr != position_) {
        return fail("invalid escape");
    }
    unit = parsed;
    return true;
}

// Only the first failure counts. Callers further out may fail again while unwinding without hiding
// the cause.
bool Reader::fail(std::string_view message) {
    if (ok()) {
        failed_at_ = position_;
        failure_ = message;
    }
    return false;
}

// For faults seen before their byte is consumed. Stepping over it makes the column count it: `[1
// 2]` fails at column 4, where the 2 stands.
bool Reader::fail_ahead(std::string_view message) {
    if (position_ != end_) ++position_;
    return fail(message);
}

bool Reader::fail_no_value() {
    return fail_ahead(position_ == end_ ? end_in_value : "expected value");
}

// Scans the unwanted value first, so that the message can quote it and the position lies behind
// it. If that value is itself malformed, the scan's own failure is the one reported.
bool Reader::fail_type(std::string_view expected) {
    const auto found = [&](std::string_view what) {
        return fail(fmt::format("invalid type: {}, expected {}", what, expected));
    };
    std::string_view text;
    bool flag = false;
    switch (peek()) {
        case Kind::Absent:
            break;
        case Kind::Null:
            return scan_word("null") && found("null");
        case Kind::Bool:
            return read_bool(flag) && found(fmt::format("boolean `{}`", flag));
        case Kind::Number:
            return scan_number(text) && found(describe_number(text));
        case Kind::String:
            return scan_string(text) && found("string " + json::quoted(text));
        // A container is told by its opening bracket, so the position counts it as read.
        case Kind::Array:
            ++position_;
            return found("sequence");
        case Kind::Object:
            ++position_;
            return found("map");
    }
    return fail_no_value();
}

bool Reader::fail_value(std::string_view found, std::string_view expected) {
    return fail(fmt::format("invalid value: {}, expected {}", found, expected));
}

// A whole number has the right type but the wrong value: with a maximum of 255, 300 gives "invalid
// value". For 2.5 the position returns to the token, so that fail_type() can scan it again and
// report "invalid type".
bool Reader::fail_number(std::string_view token, std::string_view expected) {
    if (is_whole(token)) return fail_value(describe_number(token), expected);
    position_ = token.data();
    return fail_type(expected);
}

Error Reader::error() const {
    if (!reports_position_ || ok()) return {failure_};
    const std::string_view before(begin_, failed_at_);
    const auto line_start = before.rfind('\n') + 1;  // No line break: npos + 1 is 0.
    // Lines count from 1. The column is the number of bytes, not characters, from the start of the
    // line up to the failure.
    return {fmt::format("{} at line {} column {}", failure_, std::ranges::count(before, '\n') + 1,
                        before.size() - line_start)};
}

}  // namespace pelko::json
