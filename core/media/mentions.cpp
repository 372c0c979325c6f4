/*
 * Finds the places in a message that may name a file and hands them to a visitor. Four passes go
 * from the strictest markup to the loosest; the first three mark the bytes they claim in one
 * shared map, so a later pass skips what an earlier one took. Embeds are looked for in the whole
 * message, the rest line by line in the prose. The bracket and backtick parsers work on bounded
 * windows, which keeps an unclosed opener from costing a scan of everything.
 */
#include "core/media/mentions.h"

#include <algorithm>

#include "base/text.h"
#include "core/messages/embeds.h"

namespace pelko::media {
namespace {

using View = std::string_view;
using Visit = std::function<void(const Mention&)>;

constexpr size_t label_limit_chars = 255;
constexpr size_t destination_limit_bytes = 2048;
constexpr size_t code_span_limit_bytes = 4096;
constexpr size_t nesting_limit = 4;
constexpr View blanks = "\t\n\f\r ";

/// Where the bracket closes that was opened just before the text. A backslash escapes.
std::optional<size_t> closing_bracket(View text, char open, char close) {
    // Counts the brackets opened since; the closer met at depth 0 is the one sought. In `a[b]c]`
    // that is offset 5. More than four nested levels give no result.
    size_t depth = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == open) {
            if (++depth > nesting_limit) break;
        } else if (text[at] == close) {
            if (depth-- == 0) return at;
        }
    }
    return std::nullopt;
}

std::optional<size_t> label_length(View text) {
    // The window is cut in bytes, wide enough for 255 characters of four bytes and the bracket,
    // 1021 in all; the exact count follows.
    constexpr size_t longest_char_bytes = 4;
    const auto end =
        closing_bracket(text.substr(0, label_limit_chars * longest_char_bytes + 1), '[', ']');
    return end && text::char_count(text.substr(0, *end)) <= label_limit_chars ? end : std::nullopt;
}

std::optional<size_t> destination_length(View text) {
    text = text.substr(0, destination_limit_bytes);
    // Between angle brackets, parentheses need not pair.
    size_t bracketed = 0;
    // Skips to the first unescaped `>` and searches on from there: in `<a(b.png>)` it lies at 8
    // and the closing parenthesis at 9.
    if (text.starts_with('<')) {
        do {
            bracketed = text.find('>', bracketed + 1);
            if (bracketed == View::npos) return std::nullopt;
        } while (text[bracketed - 1] == '\\');
    }
    const auto rest = closing_bracket(text.substr(bracketed), '(', ')');
    return rest ? std::optional(bracketed + *rest) : std::nullopt;
}

/// A link's destination without its angle brackets or its quoted title.
View target_of(View destination) {
    destination = text::trim(destination);
    if (destination.starts_with('<') && destination.contains('>')) {
        return text::trim(destination.substr(1, destination.find('>') - 1));
    }
    if (!destination.ends_with('"') && !destination.ends_with('\'')) return destination;
    const size_t quote = destination.find(destination.back());
    // In `a.png "Plan"` the first quote follows a blank and is not the last character, so it opens
    // a title. In `it's'` no blank precedes it, and the whole stays the target.
    const bool has_title =
        quote > 0 && quote + 1 < destination.size() && blanks.contains(destination[quote - 1]);
    return has_title ? text::trim_end(destination.substr(0, quote)) : destination;
}

struct MarkdownLink {
    View label;
    View destination;
    size_t length;  ///< Up to and with the closing parenthesis.
};

/// The link that the text holds after a "[".
std::optional<MarkdownLink> read_link(View text) {
    const auto label = label_length(text);
    if (!label || !text.substr(*label).starts_with("](")) return std::nullopt;
    // For `a](b.png)` the label has 1 byte, the destination starts at 3 and has 5, and the length
    // is 9.
    const size_t start = *label + 2;
    const auto destination = destination_length(text.substr(start));
    if (!destination) return std::nullopt;
    return MarkdownLink{text.substr(0, *label), text.substr(start, *destination),
                        start + *destination + 1};
}

size_t backticks_at(View text, size_t at) {
    return std::min(text.find_first_not_of('`', at), text.size()) - at;
}

/// Where the next run of exactly that many backticks begins.
std::optional<size_t> closing_backticks(View text, size_t count) {
    const View window = text.substr(0, code_span_limit_bytes);
    for (size_t at = 0; (at = window.find('`', at)) != View::npos;) {
        // Measured on the whole text, so that a run cut by the window's edge is not taken for a
        // shorter one, and no further than one past the count, which is enough to tell it apart.
        const size_t run = backticks_at(text.substr(0, at + count + 1), at);
        if (run == count) return at;
        at += backticks_at(window, at);
    }
    return std::nullopt;
}

class MentionFinder {
public:
    MentionFinder(View message, const Visit& visit)
        : message_(message), visit_(visit), taken_(message.size(), untaken) {}

    void visit_embeds() {
        for (const auto& embed : messages::find_agent_embeds(message_)) {
            take(message_.substr(embed.start, embed.end - embed.start));
            report(Markup::Embed, embed.src, embed.title ? View(*embed.title) : View());
        }
    }

    void visit_links(View line) {
        if (!line.contains("](")) return;
        for (size_t at = 0; (at = line.find('[', at)) != View::npos;) {
            // An image's `!` belongs to its link and is taken with it.
            const size_t start = at > 0 && line[at - 1] == '!' ? at - 1 : at;
            const auto link = read_link(line.substr(++at));
            // The search goes on just behind the failed bracket, so `[see [a](b.png)` still yields
            // its inner link.
            if (!link) continue;
            at += link->length;
            const View target = target_of(link->destination);
            if (!target.empty() && take(line.substr(start, at - start))) {
                report(Markup::Link, target, text::trim(text::trim(link->label, U"`")));
            }
        }
    }

    void visit_code_spans(View line) {
        for (size_t at = 0; (at = line.find('`', at)) != View::npos;) {
            const size_t start = at;
            const size_t run = backticks_at(line, at);
            at += run;
            if (!is_free(line.substr(start, 1))) continue;
            const auto length = closing_backticks(line.substr(at), run);
            // A run without a partner is plain text and is left to the words.
            if (!length) continue;
            const View code = line.substr(at, *length);
            at += *length + run;
            if (take(line.substr(start, at - start))) report(Markup::Code, code);
        }
    }

    void visit_words(View line) {
        for (size_t at = 0; (at = line.find_first_not_of(blanks, at)) != View::npos;) {
            const View word = line.substr(at, line.find_first_of(blanks, at) - at);
            at += word.size();
            if (!is_free(word)) continue;
            // Dots go only from the end, so `(./a.png,` becomes `./a.png`.
            report(Markup::Prose, text::trim_end(text::trim(word, U"\"'()*,;<>[]`"), U"!.:?"));
        }
    }

private:
    static constexpr char untaken = ' ';
    static constexpr char taken = 'x';

    // Holds only for views into message_, so what is tested or taken must be cut from it and not
    // be a copy.
    size_t offset_of(View piece) const { return piece.data() - message_.data(); }

    bool is_free(View piece) const {
        return !View(taken_).substr(offset_of(piece), piece.size()).contains(taken);
    }

    /// False when some of the piece belongs to an earlier mention.
    bool take(View piece) {
        if (!is_free(piece)) return false;
        std::fill_n(taken_.begin() + offset_of(piece), piece.size(), taken);
        return true;
    }

    void report(Markup markup, View target, View label = {}) const {
        target = text::trim(target);
        if (!target.empty()) visit_({markup, target, label.empty() ? target : label});
    }

    const View message_;
    const Visit& visit_;
    std::string taken_;  ///< One mark for each byte of the message.
};

}  // namespace

void for_each_mention(View message, const Visit& visit) {
    message = text::first_bytes(message, messages::searched_message_bytes);
    MentionFinder finder(message, visit);
    finder.visit_embeds();
    for (const View stretch : messages::prose_stretches(message)) {
        for (const View line : text::lines(stretch)) {
            // Links come first, or a label in backticks would be claimed as a code span; words
            // take what is left.
            finder.visit_links(line);
            finder.visit_code_spans(line);
            finder.visit_words(line);
        }
    }
}

}  // namespace pelko::media
