/*
 * Writes JSON straight into one growing buffer. Every value and name passes through `begin_item`,
 * which decides from `place_` whether a comma or a line break is due, and then appends its bytes
 * through `extend`. Callers have to pair each opening with its end and follow each name with one
 * value, as nothing here checks the order.
 */
#include "base/json/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/json/scan.h"
#include "base/json/value.h"
#include "base/text.h"

namespace pelko::json {

namespace {

constexpr std::size_t first_buffer_bytes = 256;
constexpr std::size_t indent_width = 2;

// The view points into `number`, so it must be used before that dies. In `integer` the temporary
// lives until `raw` has copied the digits.
std::string_view digits_of(const fmt::format_int& number) {
    return {number.data(), number.size()};
}

}  // namespace

inline char* Writer::extend(std::size_t bytes) {
    // `size_` counts the bytes written, while the buffer's own size is the room there is. Doubling
    // keeps the number of copies low, and growth may move the buffer, so a returned pointer holds
    // only until the next call.
    if (buffer_.size() - size_ < bytes) [[unlikely]] {
        const auto size = std::max({size_ + bytes, 2 * buffer_.size(), first_buffer_bytes});
        buffer_.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
    }
    size_ += bytes;
    return buffer_.data() + size_ - bytes;
}

inline void Writer::append(char byte) {
    *extend(1) = byte;
}

inline void Writer::append(std::string_view bytes) {
    // An empty view may hold a null pointer, which `memcpy` must not be given.
    if (!bytes.empty()) std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
}

inline void Writer::begin_item() {
    if (place_ == Place::LaterItem) append(',');
    // A value after its name, or at the very start, stays on the line. In `[1,2]` the 1 gets no
    // comma and the 2 gets one.
    if (place_ != Place::BeforeValue && style_ == Style::Pretty) break_line();
    place_ = Place::LaterItem;
}

void Writer::break_line() {
    const auto indent = static_cast<std::size_t>(depth_) * indent_width;
    append('\n');
    std::memset(extend(indent), ' ', indent);
}

void Writer::open(char bracket) {
    begin_item();
    append(bracket);
    ++depth_;
    place_ = Place::FirstItem;
}

void Writer::close(char bracket) {
    --depth_;
    // An empty container closes on the line where it opened, as `[]`.
    if (place_ != Place::FirstItem && style_ == Style::Pretty) break_line();
    append(bracket);
    place_ = Place::LaterItem;
}

void Writer::name(std::string_view name) {
    begin_item();
    append_quoted(name);
    end_name();
}

void Writer::plain_name(std::string_view name) {
    begin_item();
    append('"');
    append(name);
    append('"');
    end_name();
}

inline void Writer::end_name() {
    append(':');
    if (style_ == Style::Pretty) append(' ');
    place_ = Place::BeforeValue;
}

void Writer::integer(std::int64_t number) {
    raw(digits_of(fmt::format_int(number)));
}

void Writer::integer(std::uint64_t number) {
    raw(digits_of(fmt::format_int(number)));
}

void Writer::floating(double number) {
    std::isfinite(number) ? raw(floating_text(number)) : null();
}

void Writer::string(std::string_view text) {
    begin_item();
    append_quoted(text);
}

void Writer::raw(std::string_view json) {
    begin_item();
    append(json);
}

void Writer::value(const Value& value) {
    switch (value.kind()) {
        case Kind::Absent:
        case Kind::Null:
            return null();
        case Kind::Bool:
            return boolean(value.is_true());
        case Kind::Number:
            return raw(value.as_number()->text);
        case Kind::String:
            return string(value.string_or());
        case Kind::Array:
            begin_array();
            for (const auto& element : value.elements()) this->value(element);
            return end_array();
        case Kind::Object:
            begin_object();
            for (const auto& member : value.members()) {
                name(member.name);
                this->value(member.value);
            }
            return end_object();
    }
}

void Writer::append_quoted(std::string_view text) {
    append('"');
    // Only a text with broken UTF-8 pays for a repaired copy.
    if (text::is_ascii(text) || detail::valid_utf8_length(text) == text.size()) {
        append_escaped(text);
    } else {
        append_escaped(text::lossy_utf8(text));
    }
    append('"');
}

void Writer::append_escaped(std::string_view utf8) {
    const char* const end = utf8.data() + utf8.size();
    for (const char* from = utf8.data(); from != end;) {
        const char* stop = detail::find_escapable(from, end);
        // Copies the run up to the next byte to escape in one go, so a text without any is a
        // single copy.
        append({from, stop});
        if (stop == end) break;
        append_escape(*stop);
        from = stop + 1;
    }
}

void Writer::append_escape(char byte) {
    append('\\');
    if (const auto index = detail::escaped_bytes.find(byte); index != std::string_view::npos) {
        append(detail::escape_letters[index]);
    } else {
        append(fmt::format("u{:04x}", static_cast<unsigned>(byte)));
    }
}

std::string Writer::take() {
    // Cuts off the spare room behind the written bytes.
    buffer_.resize(size_);
    return std::move(buffer_);
}

std::string floating_text(double number) {
    auto text = fmt::format("{}", number);
    const auto exponent = text.find('e');
    if (exponent != std::string::npos) {
        // `stoi` drops the plus sign and leading zeros of the exponent: `1e+20` becomes `1e20`,
        // and `1e-07` becomes `1e-7`.
        return fmt::format("{}e{}", text.substr(0, exponent), std::stoi(text.substr(exponent + 1)));
    }
    // Keeps a whole double from reading back as an integer: 3 is written as `3.0`.
    return text.contains('.') ? text : text + ".0";
}

}  // namespace pelko::json
