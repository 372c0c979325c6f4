#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelko::json {

class Value;

enum class Style : std::uint8_t {
    Compact,
    /// Two spaces of indentation for each level.
    Pretty,
};

/// Appends JSON to one buffer, and places the commas, line breaks and indentation itself.
class Writer {
public:
    /// `depth` is the level at which the text will stand, for a section that is written apart and
    /// later inserted with `raw`.
    explicit Writer(Style style = Style::Compact, int depth = 0) : style_(style), depth_(depth) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    /// Starts a member; its value follows.
    void name(std::string_view name);
    /// As `name`, for one that is known to need no escapes.
    void plain_name(std::string_view name);

    void null() { raw("null"); }
    void boolean(bool flag) { raw(flag ? "true" : "false"); }
    void integer(std::int64_t number);
    void integer(std::uint64_t number);
    /// The shortest form that reads back the same; infinities and NaN are written as null.
    void floating(double number);
    /// Bytes that are not UTF-8 become U+FFFD, so that what is written can always be read.
    void string(std::string_view text);
    void value(const Value& value);
    /// A whole value that is JSON already.
    void raw(std::string_view json);

    /// How many bytes have been written so far.
    std::size_t size() const { return size_; }
    /// The text written. The writer is spent.
    std::string take();

private:
    enum class Place : std::uint8_t { BeforeValue, FirstItem, LaterItem };

    void open(char bracket);
    void close(char bracket);
    void begin_item();
    void break_line();
    void end_name();
    void append_quoted(std::string_view text);
    void append_escaped(std::string_view utf8);
    void append_escape(char byte);
    void append(std::string_view bytes);
    void append(char byte);
    char* extend(std::size_t bytes);

    std::string buffer_;  // Longer than what is written, so that most appends are plain stores.
    std::size_t size_ = 0;
    Style style_;
    int depth_;
    Place place_ = Place::BeforeValue;
};

/// The shortest text that reads back as `number`, always with a fraction or an exponent.
std::string floating_text(double number);

}  // namespace pelko::json
