#include "core/agent_files/claude/stand_in.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"

namespace pelko::claude_files {
namespace {

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    return unsigned((c | 0x20) - 'a' + 10) & 0xF;
}

/// The letters that may follow a backslash in a text, but for the `u` of a code unit.
bool is_escape_letter(char c) {
    return std::string_view(R"("\/bfnrt)").find(c) != std::string_view::npos;
}

/// A whole number short enough to fit 64 bits, which is what most numbers of a transcript are.
bool is_short_whole_number(std::string_view scalar) {
    const auto digits = scalar.starts_with('-') ? scalar.substr(1) : scalar;
    return !digits.empty() && digits.size() <= 18 && (digits.size() == 1 || digits[0] != '0') &&
           std::ranges::all_of(digits, [](char c) { return text::is_ascii_digit(c); });
}

}  // namespace

void StandIn::read(std::string_view piece) {
    for (size_t at = 0; at < piece.size(); ++at) {
        // The rest of a text that is skipped or cut is passed over to its end.
        if (in_text_ && !text_end_.escaped && (skipping() || text_cut_)) {
            at = piece.find_first_of("\"\\", at);
            if (at == piece.npos) return;
        }
        take(piece[at]);
    }
}

std::string StandIn::take_copy() {
    // A line cut short leaves its last text, number or word, and the levels around them open.
    if (in_text_ && !skipping()) {
        if (!text_cut_ && (text_end_.escaped || unicode_digits_ > 0)) copy_.resize(escape_at_);
        end_text();
    }
    in_text_ = false;
    end_scalar();
    while (!levels_.empty()) close_level();
    copy_.shrink_to_fit();
    return std::move(copy_);
}

void StandIn::take(char c) {
    if (ended_) return;
    if (in_text_) return take_text(c);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return end_scalar();
    if (skipping()) return skip(c);
    switch (c) {
        case '"':
            end_scalar();
            text_is_name_ =
                !levels_.empty() && levels_.back().is_object && levels_.back().expects_name;
            if (!begin_element(c)) return skip(c);
            in_text_ = true;
            utf8_bytes_left_ = 0;
            text_limit_ = copy_.size() < sizes_.line ? sizes_.text : short_text_bytes;
            copy_ += c;
            text_at_ = copy_.size();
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
            // A closing mark that closes nothing ends the line's value, or comes before it.
            if (levels_.empty()) {
                ended_ = !copy_.empty();
                return;
            }
            close_level();
            break;
        case ',':
            end_scalar();
            if (!levels_.empty()) give_missing_value();
            break;
        case ':':
            // The copy writes its own after each name.
            end_scalar();
            break;
        default:
            if (!in_scalar_) {
                if (!begin_element(c)) return skip(c);
                in_scalar_ = true;
                scalar_at_ = copy_.size();
                scalar_bytes_ = 0;
            }
            if (++scalar_bytes_ <= kept_scalar_bytes) copy_ += c;
    }
}

/// Whether the element that `c` begins, a value or a member's name, is copied.
bool StandIn::begin_element(char c) {
    if (levels_.empty()) {
        ended_ = !copy_.empty();  // What follows the line's value is not JSON.
        return !ended_;
    }
    auto& level = levels_.back();
    if (level.is_object && !level.expects_name) {
        // A member's value. Its name was copied; it is taken back with a value that is not.
        level.expects_name = true;
        const auto name = std::exchange(taken_back_name_, std::nullopt);
        if (name && (c == '{' || c == '[' || copy_.size() >= 2 * sizes_.line)) {
            copy_.resize(name->first);
            level.has_elements = name->second;
            return begin_skip();
        }
        return true;
    }
    // A name that is no text goes with its value.
    const bool is_full = copy_.size() >= sizes_.line;
    if ((level.is_object && c != '"') || levels_.size() >= kept_levels ||
        copy_.size() >= 2 * sizes_.line || (is_full && !level.is_object)) {
        return begin_skip();
    }
    if (is_full) taken_back_name_ = {copy_.size(), level.has_elements};
    if (std::exchange(level.has_elements, true)) copy_ += ',';
    return true;
}

bool StandIn::begin_skip() {
    skipped_at_ = depth_ = levels_.size();
    return false;
}

/// Passes over an element that is not copied, up to the end of the object or array that holds
/// it, or to the next element there, and over all that follows the line's value.
void StandIn::skip(char c) {
    if (ended_) return;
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

/// A number or a word, which is written as null where the reader would not take it, or where it
/// is too long to keep: no number that a transcript means to keep is.
void StandIn::end_scalar() {
    if (!std::exchange(in_scalar_, false)) return;
    const auto scalar = std::string_view(copy_).substr(scalar_at_);
    const bool is_taken = scalar_bytes_ <= kept_scalar_bytes &&
                          (scalar == "true" || scalar == "false" || scalar == "null" ||
                           is_short_whole_number(scalar) || parser_.parse(scalar).is_number());
    if (is_taken) return;
    copy_.resize(scalar_at_);
    copy_ += "null";
}

void StandIn::give_missing_value() {
    auto& level = levels_.back();
    if (!level.is_object || level.expects_name) return;
    copy_ += "null";
    level.expects_name = true;
    taken_back_name_.reset();
}

void StandIn::close_level() {
    give_missing_value();
    copy_ += levels_.back().is_object ? '}' : ']';
    levels_.pop_back();
}

void StandIn::take_text(char c) {
    if (skipping() || text_cut_) {
        if (text_end_.is_at(c)) {
            in_text_ = false;
            if (!skipping()) end_text();
        }
        return;
    }
    // A text is cut between escapes and between characters, and so not between the two
    // escapes that write a character beyond the first 64 Ki.
    const bool ends_pair = std::exchange(after_high_surrogate_, false);
    const bool ends_character = continues_character(c);
    const bool continues = text_end_.escaped || unicode_digits_ > 0 || ends_pair || ends_character;
    if (copy_.size() - text_at_ >= text_limit_ && !continues && c != '"') {
        text_cut_ = true;
        return take_text(c);
    }
    if (text_end_.escaped || unicode_digits_ > 0) return take_escape(c);
    if (text_end_.is_at(c)) {
        in_text_ = false;
        return end_text();
    }
    if (text_end_.escaped) escape_at_ = copy_.size();
    if (static_cast<unsigned char>(c) < 0x20) {
        // JSON has a text hold no control character as it stands.
        copy_ += fmt::format("\\u{:04x}", unsigned(c));
        return;
    }
    copy_ += c;
}

/// Whether `c` is one of the bytes that the character before announced. Stray ones, which only
/// broken UTF-8 holds, start characters of their own, so that a text of them is cut as well.
bool StandIn::continues_character(char c) {
    const auto byte = static_cast<unsigned char>(c);
    const bool continues = (byte & 0xC0) == 0x80 && utf8_bytes_left_ > 0;
    if (continues) {
        --utf8_bytes_left_;
    } else {
        utf8_bytes_left_ = byte >= 0xF8 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0;
    }
    return continues;
}

/// The rest of an escape, after its backslash.
void StandIn::take_escape(char c) {
    if (unicode_digits_ > 0) {
        if (!text::is_ascii_hex_digit(c)) {
            // An escape cut short tells no character.
            copy_.resize(escape_at_);
            copy_ += "\\ufffd";
            unicode_digits_ = 0;
            return take_text(c);
        }
        unit_ = unit_ << 4 | hex_value(c);
        after_high_surrogate_ = --unicode_digits_ == 0 && unit_ >= 0xD800 && unit_ < 0xDC00;
        copy_ += c;
        return;
    }
    text_end_.escaped = false;
    if (c == 'u') {
        unicode_digits_ = 4;
        unit_ = 0;
    } else if (!is_escape_letter(c)) {
        // The backslash of an escape that JSON does not have stands for itself.
        copy_ += '\\';
        return take_text(c);
    }
    copy_ += c;
}

void StandIn::end_text() {
    copy_ += std::exchange(text_cut_, false) ? "…\"" : "\"";
    if (std::exchange(text_is_name_, false)) {
        copy_ += ':';
        levels_.back().expects_name = false;
    }
}

}  // namespace pelko::claude_files
