#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/kind.h"
#include "base/result.h"

namespace pelko::json {

class Value;

/// Where the JSON that a record is read from comes from. The wording of a few errors depends on it,
/// and only errors in text carry a position.
enum class Source : std::uint8_t {
    Text,
    /// A parsed value, in which the last of repeated members counts.
    Parsed,
    /// A parsed value whose repeated members are still errors, as the members of a tagged record
    /// are.
    Buffered,
    /// The arguments of a command of the interface: read as `Buffered`, except that a text that
    /// is no value of its kind is named as an invalid value, since no position can point at it.
    Arguments,
};

/// Pulls values out of JSON text, one at a time.
///
/// Written by hand because errors are shown to the user with their exact words, line and column,
/// skipped values must be well-formed too, and tagged and tolerant records go back to read a value
/// again; simdjson does none of that.
///
/// Every operation that returns a flag returns false on failure and leaves the error in the reader.
class Reader {
public:
    explicit Reader(std::string_view text, Source source = Source::Text);

    /// The kind of the next value by its first character; `Absent` when no value starts there.
    Kind peek();
    /// Consumes the next value if it is null.
    bool take_null();

    bool read_bool(bool& flag);
    /// `expected` names the type in errors.
    bool read_unsigned(std::uint64_t& number, std::uint64_t max, std::string_view expected);
    bool read_signed(std::int64_t& number, std::int64_t min, std::int64_t max,
                     std::string_view expected);
    bool read_floating(double& number);
    /// `text` is valid until the next string is read.
    bool read_string(std::string_view& text, std::string_view expected = "a string");
    bool read_value(Value& value);
    bool skip_value();

    /// Enter a container, then call `next_element` or `next_member` before each of its values. They
    /// return false at the container's end, which they consume, and on failure: ask `ok`.
    bool begin_array(std::string_view expected = "a sequence");
    bool next_element();
    bool begin_object(std::string_view expected = "a map");
    /// `name` is valid until the next string is read.
    bool next_member(std::string_view& name);

    /// Checks that only white space is left.
    bool finish();

    /// A place before a value, to come back to.
    struct Mark {
        const char* position;
        int depth;
    };
    Mark mark() const { return {position_, depth_}; }
    /// Goes back, and forgets a failure since then.
    void rewind(Mark mark);

    Source source() const { return source_; }
    void set_source(Source source) { source_ = source; }

    bool ok() const { return failed_at_ == nullptr; }
    /// Fails behind what was read last. The first failure stands.
    bool fail(std::string_view message);
    /// Fails on the next character.
    bool fail_ahead(std::string_view message);
    /// Fails with "invalid type: ", a description of the next value, ", expected " and `expected`.
    bool fail_type(std::string_view expected);
    /// Fails with "invalid value: ", `found`, ", expected " and `expected`.
    bool fail_value(std::string_view found, std::string_view expected);
    Error error() const;

private:
    void skip_space();
    bool at(char character) const { return position_ != end_ && *position_ == character; }
    bool enter();
    bool next_item(char closer);
    bool scan_word(std::string_view word);
    bool scan_digits();
    bool scan_number(std::string_view& token);
    bool scan_string(std::string_view& text);
    bool scan_plain_run();
    bool scan_escape();
    bool scan_unicode_escape();
    bool scan_hex_unit(char32_t& unit);
    bool fail_no_value();
    bool fail_number(std::string_view token, std::string_view expected);
    bool read_array(Value& value);
    bool read_object(Value& value);

    const char* begin_;
    const char* position_;
    const char* end_;
    const char* first_invalid_byte_;  // `end_` when all of the text is UTF-8.
    Source source_;
    bool reports_position_;
    bool at_first_item_ = false;
    int depth_ = 0;
    std::string unescaped_;
    const char* failed_at_ = nullptr;
    std::string failure_;
};

}  // namespace pelko::json
