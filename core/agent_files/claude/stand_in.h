#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/view.h"

namespace pelko::claude_files {

/// Follows a JSON text, byte by byte, to the quote that ends it.
struct TextEnd {
    /// Whether the byte before was the backslash of an escape.
    bool escaped = false;

    /// Whether `c`, a byte inside the text, is its closing quote.
    bool is_at(char c) {
        if (std::exchange(escaped, false)) return false;
        escaped = c == '\\';
        return c == '"';
    }
};

/// A small copy of a line too long to hold, written as its pieces pass, that a chat's history
/// reads in place of the line. It keeps the line's shape and its short members (roles, ids, tool
/// names, file paths, commands, error flags), so that the line reads as it would whole. What it
/// cuts: a text's rest past `Sizes::text`, which then ends with "…"; once the copy has grown
/// past `Sizes::line`, every element of an array, every member whose value is an object or an
/// array, and a text's rest past `short_text_bytes`; past twice that, everything; and anything
/// deeper than `kept_levels`.
///
/// The copy is JSON whatever the line holds, down to invalid UTF-8, which the reader mends: the
/// copy writes its own punctuation, a number or word that is too long or that the reader would
/// not take becomes null, as does a missing value, a text's control characters and broken escapes
/// are escaped, and what a line cut short leaves open is closed.
class StandIn {
public:
    struct Sizes {
        size_t text;
        size_t line;
    };
    static constexpr Sizes full_sizes{.text = 32 << 10, .line = 128 << 10};
    /// For a transcript whose stand-ins already take much room.
    static constexpr Sizes lean_sizes{.text = 2 << 10, .line = 8 << 10};

    explicit StandIn(Sizes sizes) : sizes_(sizes), text_limit_(sizes.text) {}

    void read(std::string_view piece);

    /// The copy, once the line has ended.
    std::string take_copy();

private:
    static constexpr size_t short_text_bytes = 256;
    static constexpr size_t kept_scalar_bytes = 256;
    static constexpr size_t kept_levels = 32;

    struct Level {
        bool is_object;
        /// In an object, whether a member's name comes next rather than its value.
        bool expects_name;
        bool has_elements = false;
    };

    bool skipping() const { return skipped_at_.has_value(); }

    void take(char c);
    bool begin_element(char c);
    bool begin_skip();
    void skip(char c);
    void end_scalar();
    void give_missing_value();
    void close_level();
    void take_text(char c);
    bool continues_character(char c);
    void take_escape(char c);
    void end_text();

    Sizes sizes_;
    std::string copy_;
    std::vector<Level> levels_;
    /// While an element is passed over: the depth of what holds it, and the depth now.
    std::optional<size_t> skipped_at_;
    size_t depth_ = 0;
    /// Where the copy stood before the name of a member that is copied only with a short value,
    /// and whether its object had members before.
    std::optional<std::pair<size_t, bool>> taken_back_name_;
    bool ended_ = false;

    bool in_text_ = false;
    bool text_is_name_ = false;
    TextEnd text_end_;
    bool text_cut_ = false;
    /// Where the text being copied begins in the copy, past its quote, and where its last escape
    /// does, at its backslash.
    size_t text_at_ = 0;
    size_t escape_at_ = 0;
    size_t text_limit_;
    size_t unicode_digits_ = 0;
    /// The bytes still to come of the character being copied.
    size_t utf8_bytes_left_ = 0;
    /// The code unit of the `\\u` escape being read, and whether the last one began a pair.
    unsigned unit_ = 0;
    bool after_high_surrogate_ = false;

    bool in_scalar_ = false;
    size_t scalar_at_ = 0;
    size_t scalar_bytes_ = 0;
    /// Tells the numbers that the reader takes.
    json::Parser parser_;
};

}  // namespace pelko::claude_files
