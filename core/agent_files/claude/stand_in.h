#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

    void read(std::string_view piece) {
        for (size_t at = 0; at < piece.size(); ++at) {
            // The rest of a text that is skipped or cut is passed over to its end.
            if (in_text_ && !text_end_.escaped && (skipping() || text_cut_)) {
                at = piece.find_first_of("\"\\", at);
                if (at == piece.npos) return;
            }
            take(piece[at]);
        }
    }

    /// The copy, once the line has ended.
    std::string take_copy() {
        copy_.shrink_to_fit();
        return std::move(copy_);
    }

private:
    static constexpr size_t short_text_bytes = 256;
    static constexpr size_t kept_scalar_bytes = 256;
    static constexpr size_t kept_levels = 32;

    struct Level {
        bool is_object;
        bool expects_name;
        bool has_elements = false;
    };

    bool skipping() const { return skipped_at_.has_value(); }

    static unsigned hex_value(char c) {
        if (c >= '0' && c <= '9') return unsigned(c - '0');
        return unsigned((c | 0x20) - 'a' + 10) & 0xF;
    }

    void take(char c) {
        if (ended_) return;
        if (in_text_) return take_text(c);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return end_scalar();
        if (skipping()) return skip(c);
        switch (c) {
            case '"':
                end_scalar();
                if (!begin_element(c)) return skip(c);
                in_text_ = true;
                text_bytes_ = 0;
                text_limit_ = copy_.size() < sizes_.line ? sizes_.text : short_text_bytes;
                copy_ += c;
                break;
            case '{':
            case '[':
                end_scalar();
                if (!begin_element(c)) return skip(c);
                copy_ += c;
                levels_.push_back({c == '{', c == '{'});
                break;
            case '}':
            case ']':
                end_scalar();
                if (!levels_.empty()) levels_.pop_back();
                copy_ += c;
                break;
            case ',':
                end_scalar();
                if (!levels_.empty()) levels_.back().expects_name = levels_.back().is_object;
                break;
            case ':':
                if (!levels_.empty()) levels_.back().expects_name = false;
                copy_ += c;
                break;
            default:
                if (!in_scalar_ && !begin_element(c)) return skip(c);
                in_scalar_ = true;
                // No number or word is this long; the copy then does not parse.
                if (++scalar_bytes_ <= kept_scalar_bytes) copy_ += c;
        }
    }

    /// Whether the element that `c` begins, a value or a member's name, is copied.
    bool begin_element(char c) {
        if (levels_.empty()) {
            ended_ = !copy_.empty();  // What follows the line's value is not JSON.
            return !ended_;
        }
        auto& level = levels_.back();
        if (level.is_object && !level.expects_name) {
            // A member's value. Its name was copied; it is taken back with a value that is not.
            const auto name = std::exchange(taken_back_name_, std::nullopt);
            if (name && (c == '{' || c == '[' || copy_.size() >= 2 * sizes_.line)) {
                copy_.resize(name->first);
                level.has_elements = name->second;
                return begin_skip();
            }
            return true;
        }
        const bool is_full = copy_.size() >= sizes_.line;
        if (levels_.size() >= kept_levels || copy_.size() >= 2 * sizes_.line ||
            (is_full && !level.is_object)) {
            return begin_skip();
        }
        if (is_full) taken_back_name_ = {copy_.size(), level.has_elements};
        if (std::exchange(level.has_elements, true)) copy_ += ',';
        return true;
    }

    bool begin_skip() {
        skipped_at_ = depth_ = levels_.size();
        return false;
    }

    void end_scalar() {
        in_scalar_ = false;
        scalar_bytes_ = 0;
    }

    /// Passes over an element that is not copied, up to the end of the object or array that holds
    /// it, or to the next element there.
    void skip(char c) {
        switch (c) {
            case '"':
                in_text_ = true;
                break;
            case '{':
            case '[':
                ++depth_;
                break;
            case '}':
            case ']':
                if (depth_-- == *skipped_at_) {
                    skipped_at_.reset();
                    take(c);
                }
                break;
            case ',':
                if (depth_ == *skipped_at_) {
                    skipped_at_.reset();
                    take(c);
                }
                break;
            default:
                break;
        }
    }

    void take_text(char c) {
        if (skipping() || text_cut_) {
            if (text_end_.is_at(c)) {
                in_text_ = false;
                if (std::exchange(text_cut_, false)) copy_ += "…\"";
            }
            return;
        }
        // A text is cut between escapes and between characters, and so not between the two
        // escapes that write a character beyond the first 64 Ki.
        const bool ends_pair = std::exchange(after_high_surrogate_, false);
        const bool continues =
            text_end_.escaped || unicode_digits_ > 0 || ends_pair || (c & 0xC0) == 0x80;
        if (text_bytes_ >= text_limit_ && !continues && c != '"') {
            text_cut_ = true;
            return take_text(c);
        }
        if (unicode_digits_ > 0) {
            unit_ = unit_ << 4 | hex_value(c);
            after_high_surrogate_ = --unicode_digits_ == 0 && unit_ >= 0xD800 && unit_ < 0xDC00;
        } else if (text_end_.escaped) {
            text_end_.escaped = false;
            if (c == 'u') {
                unicode_digits_ = 4;
                unit_ = 0;
            }
        } else if (text_end_.is_at(c)) {
            in_text_ = false;
        }
        copy_ += c;
        ++text_bytes_;
    }

    Sizes sizes_;
    std::string copy_;
    std::vector<Level> levels_;
    /// While an element is passed over: the depth of what holds it, and the depth now.
    std::optional<size_t> skipped_at_;
    size_t depth_ = 0;
    /// Where the copy stood before the name of a member that is copied only with a short value,
    /// and whether its object had members before.
    std::optional<std::pair<size_t, bool>> taken_back_name_;
    bool in_text_ = false;
    TextEnd text_end_;
    bool text_cut_ = false;
    bool in_scalar_ = false;
    bool ended_ = false;
    size_t text_bytes_ = 0;
    size_t text_limit_;
    size_t scalar_bytes_ = 0;
    size_t unicode_digits_ = 0;
    /// The code unit of the `\\u` escape being read, and whether the last one began a pair.
    unsigned unit_ = 0;
    bool after_high_surrogate_ = false;
};

}  // namespace pelko::claude_files
