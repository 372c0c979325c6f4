/*
 * Answers whether a Markdown text shows a link to one exact address. shows_link_to walks the
 * lines, passes over fenced code and hands each other line, or each cell of a table row, to
 * text_links_to_url. That scans from left to right and lets markdown_link or bare_url read what
 * starts at the current place; the length in their Found says how far to move on.
 */
#include "core/messages/shown_links.h"

#include "base/text.h"

namespace pelko::messages {
namespace {

constexpr size_t npos = std::string_view::npos;

bool breaks_a_link(char32_t character) {
    return text::is_whitespace(character) || text::is_control(character);
}

/// Where the bracket that the text begins with is closed.
size_t closing_bracket(std::string_view text, char open, char close) {
    int depth = 0;
    // Only the given pair is counted: "(a(b))" closes at 5. A text that does not begin with `open`
    // gives npos at once.
    for (size_t at = 0; at < text.size() && text.front() == open; ++at) {
        depth += (text[at] == open) - (text[at] == close);
        if (depth == 0) return at;
    }
    return npos;
}

struct Found {
    std::string_view target;
    // Must not be 0, or the scan in text_links_to_url would not end. The default, with an empty
    // target, means no link here.
    size_t length = 1;  ///< Of the text that it takes up.
};

/// "[label](target)"
Found markdown_link(std::string_view text) {
    const size_t label_end = closing_bracket(text, '[', ']');
    if (label_end == npos || label_end == 1) return {};
    const auto rest = text.substr(label_end + 1);
    const size_t target_end = closing_bracket(rest, '(', ')');
    if (target_end == npos) return {};
    const auto target = rest.substr(1, target_end - 1);
    if (target.empty() || std::ranges::any_of(text::to_chars(target), breaks_a_link)) return {};
    // For "[a](b)" the label ends at 2 and the target at 2 of the rest, so the length is 2 + 2 + 2
    // = 6.
    return {target, label_end + target_end + 2};
}

Found bare_url(std::string_view text) {
    size_t end = 0;
    for (int parentheses = 0, brackets = 0; end < text.size();) {
        const auto [c, size] = text::first_char(text.substr(end));
        parentheses += (c == '(') - (c == ')');
        brackets += (c == '[') - (c == ']');
        if (breaks_a_link(c) || c == '<' || c == '>' || c == '`' || parentheses < 0 ||
            brackets < 0) {
            break;
        }
        end += size;
    }
    // The trimmed marks still count in the length, so the scan moves past them.
    return {text::trim_end(text.substr(0, end), U".,:;!?'\"*~_"), end};
}

bool text_links_to_url(std::string_view text, std::string_view url) {
    while (!text.empty()) {
        Found found;
        if (text.starts_with('`')) {
            if (const size_t end = text.find('`', 1); end != npos) found.length = end + 1;
        } else if (text.starts_with('[')) {
            found = markdown_link(text);
        } else if (text.starts_with("https://") || text.starts_with("http://")) {
            found = bare_url(text);
        }
        if (found.target == url) return true;
        // A Markdown link is passed over whole, so an address in its label is not matched.
        text.remove_prefix(found.length);
    }
    return false;
}

bool opens_fence(std::string_view line) {
    return (line.starts_with("```") || line.starts_with("~~~")) &&
           std::ranges::all_of(text::trim(line.substr(3)), [](char c) {
               return text::is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '_';
           });
}

}  // namespace

bool shows_link_to(std::string_view markdown, std::string_view url) {
    std::optional<std::string_view> fence;
    for (auto line : text::lines(markdown)) {
        line = text::trim(line);
        if (fence) {
            // Only the mark that opened the block closes it: "~~~" inside a "```" block is still
            // code.
            if (line.starts_with(*fence)) fence.reset();
        } else if (opens_fence(line)) {
            fence = line.substr(0, 3);
        } else {
            const bool is_table_row = line.starts_with('|') && line.ends_with('|');
            for (const auto cell : is_table_row ? text::split(line, "|") : std::vector{line}) {
                // An empty `url` would equal the empty target that stands for no link.
                if (!url.empty() && text_links_to_url(cell, url)) return true;
            }
        }
    }
    return false;
}

}  // namespace pelko::messages
