/*
 * Scans text for PEM private key headers and judges what follows each one, telling a key with a
 * plausible body from a bare mention or a sample with placeholders. holds_private_key finds the
 * header, then take_key_body picks a path: breaks written as text on the header's own line, a
 * value on that line, or the lines below. Candidate lines are peeled of markup, comment marks and
 * quotes, classified by their characters, and weighed together by KeyBlock. Helpers that take a
 * View& move it forward, so the scan resumes after what was judged.
 */
#include "core/media/private_keys.h"

#include <algorithm>
#include <bitset>

#include "base/text.h"
#include "base/utility.h"

namespace pelko::media {
namespace {

using View = std::string_view;

constexpr View begin_mark = "-----BEGIN ";
constexpr View end_mark = "-----END ";
constexpr View dashes = "-----";
constexpr View private_label = "PRIVATE KEY";
constexpr View line_ends = "\r\n";

constexpr size_t label_bytes = 64;
constexpr size_t block_bytes = 4096;
constexpr size_t body_bytes = block_bytes + dashes.size();
constexpr size_t block_lines = 16;
constexpr size_t tag_bytes = 32;
constexpr size_t full_line_bytes = 32;

View first_line_of(View text) {
    return text.substr(0, text.find_first_of(line_ends));
}

/// What follows a tag such as "<code>" or "</p>" at the start of the text.
std::optional<View> after_inline_tag(View text) {
    if (!text.starts_with('<')) return std::nullopt;
    // A second "<" before the ">" means that the first one opened no tag. The search covers 32
    // bytes, brackets included, so a longer tag stays in the text.
    const size_t close = text.substr(0, tag_bytes).find_first_of("<>", 1);
    if (close == View::npos || text[close] != '>') return std::nullopt;

    View inside = text::trim(text.substr(1, close - 1));
    if (inside.starts_with('/')) inside.remove_prefix(1);
    const auto name = text::ascii_lower(inside.substr(0, inside.find_first_of("\t\n\f\r /")));
    // An unlisted name, as in "<your-key>", leaves the tag in the line, where is_placeholder later
    // finds its brackets.
    if (!is_one_of(name, {"b", "i", "p", "br", "em", "td", "th", "li", "tr", "div", "pre", "span",
                          "code", "strong"})) {
        return std::nullopt;
    }
    return text.substr(close + 1);
}

View without_outer_tags(View text) {
    text = text::trim(text);
    text = after_inline_tag(text).value_or(text);
    if (!text.ends_with('>')) return text;
    const View tail = text.substr(text.size() - std::min(text.size(), tag_bytes));
    const size_t open = tail.rfind('<');
    if (open != View::npos && after_inline_tag(tail.substr(open))) {
        text.remove_suffix(tail.size() - open);
    }
    return text;
}

View without_comment_mark(View text) {
    text = text::trim_start(text);
    // The line may be the footer. Without this test the "--" mark would eat its dashes, and
    // is_footer would not find the end mark.
    if (text.starts_with(dashes)) return text;
    for (const View mark : {"//", "/*", "--", ">", ";", "*", "#"}) {
        if (const auto rest = text::strip_prefix(text, mark)) return *rest;
    }
    return text;
}

View without_code_punctuation(View text) {
    text = without_outer_tags(text);
    for (const View mark : {"*/", ";", "}", "+", ",", "\\r", "\\n", "\\"}) {
        if (const auto rest = text::strip_suffix(text, mark)) return *rest;
    }
    for (const View quote : {"\"", "'"}) {
        if (const auto rest = text::strip_prefix(text, quote)) return *rest;
        if (const auto rest = text::strip_suffix(text, quote)) return *rest;
    }
    return text;
}

/// The line without what a page, a comment or a string literal wraps around it.
std::string clean_secret_candidate(View line) {
    // Each peel repeats until the length stays the same, since one call may uncover work for the
    // next. From "Ab1\n", the comma goes first, then the two quotes, then the written break, which
    // leaves Ab1.
    for (const auto peel : {without_outer_tags, without_comment_mark, without_code_punctuation}) {
        for (size_t before = View::npos; line.size() != before;) {
            before = line.size();
            line = peel(line);
        }
    }
    // JSON may write a slash as "\/", and the backslash would make classify_secret_value answer
    // Other.
    return text::replace_all(line, "\\/", "/");
}

enum class LineLook {
    Key,
    /// Could be of a key, but too short to tell by itself.
    ShortKey,
    Placeholder,
    Other,
};

bool is_armor_field(View line) {
    const auto field = text::split_first(line, ":");
    return field && is_one_of(text::ascii_lower(text::trim(field->before)),
                              {"hash", "version", "comment", "charset", "dek-info", "proc-type",
                               "messageid"});
}

bool is_placeholder(View line) {
    constexpr View signs[] = {"<",     ">",           "...",     "…",   "redacted",
                              "your_", "placeholder", "example", "xxxx"};
    const auto lower = text::ascii_lower(line);
    return std::ranges::any_of(signs, [&](View sign) { return lower.contains(sign); });
}

bool is_made_of(View line, View characters) {
    return line.find_first_not_of(characters) == View::npos;
}

LineLook classify_secret_value(View line) {
    using enum LineLook;
    if (is_armor_field(line)) return Other;
    // This has to come before the character test, which would answer Other for "..." and so hide
    // the placeholder from KeyBlock.
    if (is_placeholder(line)) return Placeholder;

    std::bitset<128> used;
    for (const unsigned char c : line) {
        if (!text::is_ascii_alphanumeric(c) && c != '+' && c != '/' && c != '=') return Other;
        // The test above lets only ASCII through, so c fits the 128 bits; bitset::set throws on a
        // larger index.
        used.set(c);
    }
    // Hex in a single case looks like a hash, and letters alone like a word, so neither counts. An
    // empty line also ends here.
    const bool is_digest =
        is_made_of(line, "0123456789abcdef") || is_made_of(line, "0123456789ABCDEF");
    if (is_digest || std::ranges::all_of(line, text::is_ascii_letter)) return Other;
    // Below 32 characters a line is only a hint: "Ab1" has three different characters and is a
    // ShortKey, "z9z9" has two and is Other. From 32 on, it takes eight different characters and a
    // letter to be a Key.
    if (line.size() < full_line_bytes) return used.count() >= 3 ? ShortKey : Other;
    return used.count() >= 8 && std::ranges::any_of(line, text::is_ascii_letter) ? Key : Other;
}

bool is_footer(View line) {
    return line.contains(end_mark) && line.contains(private_label);
}

/// Judges the lines after a header, one at a time.
class KeyBlock {
public:
    /// Whether the block is a real key, once that is known.
    std::optional<bool> judge(View raw_line) {
        const auto line = clean_secret_candidate(raw_line);
        // A block that reaches its footer undecided is a key only if it had a short key line and
        // no placeholder.
        if (is_footer(line)) return has_short_lines_ && !has_placeholder_;
        const auto look = classify_secret_value(line);
        if (look == LineLook::Key && !has_placeholder_) return true;
        has_short_lines_ |= look == LineLook::ShortKey;
        has_placeholder_ |= look == LineLook::Placeholder;
        return std::nullopt;
    }

private:
    bool has_short_lines_ = false;
    // Once set it stays set, and judge can no longer answer true for this block.
    bool has_placeholder_ = false;
};

/// The length of the escaped line break or "<br>" that the text begins with, or 0.
size_t written_break_length(View text) {
    if (text.starts_with("\\n") || text.starts_with("\\r")) return 2;
    if (!text::starts_with_ignoring_ascii_case(text, "<br")) return 0;
    // Blanks and slashes may follow the name: "<br />" gives 6, while "<branch>" meets an "a" and
    // gives 0.
    const size_t close = text.find_first_not_of("\t /", 3);
    return close != View::npos && text[close] == '>' ? close + 1 : 0;
}

/// Takes the text up to its first written break, and the break.
View take_written_line(View& text) {
    // A backslash or "<" that begins no break is stepped over and stays in the line. When no break
    // is left, the whole text is taken, and the empty rest ends the caller's loop.
    for (size_t at = 0; (at = text.find_first_of("\\<", at)) != View::npos; ++at) {
        if (const size_t length = written_break_length(text.substr(at))) {
            return std::exchange(text, text.substr(at + length)).substr(0, at);
        }
    }
    return std::exchange(text, {});
}

bool has_written_breaks(View line) {
    return line.contains("\\n") || line.contains("\\r") || text::ascii_lower(line).contains("<br");
}

bool is_key_with_written_breaks(View line) {
    line = text::first_bytes(line, block_bytes);
    KeyBlock block;
    for (size_t count = 0; count < block_lines && !line.empty(); ++count) {
        if (const auto verdict = block.judge(take_written_line(line))) return *verdict;
    }
    return false;
}

/// Takes the lines that it judges from `rest`, which begins at a line break.
bool take_key_lines(View& rest) {
    KeyBlock block;
    size_t walked = 0;
    for (size_t count = 0; count < block_lines && walked < block_bytes && !rest.empty(); ++count) {
        // Takes one break a turn, be it CR, LF or both, so a blank line is judged as an empty one
        // and counts towards the 16.
        if (rest.starts_with('\r')) rest.remove_prefix(1);
        if (rest.starts_with('\n')) rest.remove_prefix(1);
        const View line = first_line_of(rest);
        // The next header stays in rest, because holds_private_key has to find it there.
        if (line.contains(begin_mark)) break;
        rest.remove_prefix(line.size());
        walked += line.size() + 1;
        if (const auto verdict = block.judge(line)) return *verdict;
    }
    return false;
}

/// Takes what it judges from `rest`, which begins after a private key's header.
bool take_key_body(View& rest, bool follows_backtick) {
    const View window = text::first_bytes(rest, body_bytes);
    const View body = window.substr(0, window.find(begin_mark));
    const View line = first_line_of(body);
    rest.remove_prefix(line.size());

    const bool is_escaped = has_written_breaks(line);
    if (is_escaped && is_key_with_written_breaks(line)) return true;
    // Either another header follows on the same line, or backticks enclose this header alone. Both
    // name a key without showing one.
    const bool runs_into_next_header = line.size() == body.size() && body.size() < window.size();
    const bool is_inline_code = !is_escaped && follows_backtick && line.starts_with('`');
    if (runs_into_next_header || is_inline_code) return false;

    const auto cleaned = clean_secret_candidate(line);
    // With nothing else on the header's line, the key can only be in the lines below, if the body
    // has any.
    if (cleaned.empty()) return line.size() < body.size() && take_key_lines(rest);
    const View whole = cleaned;
    // Header, value and footer may share one line. The value must then be a Key by itself; a
    // ShortKey is not enough here.
    const View value = is_footer(whole) ? text::trim(whole.substr(0, whole.find(end_mark))) : whole;
    return classify_secret_value(value) == LineLook::Key;
}

}  // namespace

bool holds_private_key(View content) {
    View rest = content;
    while (const auto header = text::split_first(rest, begin_mark)) {
        rest = header->after;
        const auto label = text::split_first(first_line_of(rest.substr(0, label_bytes)), dashes);
        // The label must end in dashes on the same line and within 64 bytes. If not, the search
        // goes on right after the begin mark.
        if (!label) continue;
        rest.remove_prefix(label->before.size() + dashes.size());
        // A part of the label is enough, so "RSA PRIVATE KEY" passes, while a certificate's label
        // does not.
        if (!label->before.contains(private_label)) continue;
        if (take_key_body(rest, header->before.ends_with('`'))) return true;
    }
    return false;
}

}  // namespace pelko::media
