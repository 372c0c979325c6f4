#include "core/messages/markdown.h"

#include "base/text.h"

namespace pelko::messages {
namespace {

/// The "[" that belongs to the "]" at `close`, so that "[x] see [this](…)" keeps its check box.
size_t matching_bracket(std::string_view line, size_t first_open, size_t close) {
    size_t depth = 0;
    for (size_t at = close - 1; at > first_open; --at) {
        if (line[at] == ']') ++depth;
        if (line[at] == '[' && depth-- == 0) return at;
    }
    return first_open;
}

void append_with_link_labels(std::string& plain, std::string_view line) {
    while (const auto link = first_markdown_link(line)) {
        plain.append(link->before).append(link->label);
        line = link->after;
    }
    plain.append(line);
}

}  // namespace

std::string markdown_to_plain(std::string_view markdown) {
    std::string plain;
    std::string_view gap;
    for (const auto& line : markdown_lines(markdown)) {
        if (line.is_code || text::is_blank(line.text)) continue;
        const auto content = text::trim(text::trim_start(line.text, U" #*+->"));
        append_with_link_labels(plain.append(gap), numbered_item_text(content).value_or(content));
        gap = " ";
    }
    for (const std::string_view mark : {"**", "__", "`"})
        plain = text::replace_all(plain, mark, "");
    return plain;
}

bool is_fence_line(std::string_view line) {
    return text::trim_start(line).starts_with("```");
}

std::vector<MarkdownLine> markdown_lines(std::string_view markdown) {
    std::vector<MarkdownLine> lines;
    bool in_block = false;
    for (const auto line : text::lines(markdown)) {
        const bool is_fence = is_fence_line(line);
        lines.push_back({.text = line, .is_code = in_block || is_fence});
        in_block ^= is_fence;
    }
    return lines;
}

std::optional<MarkdownLink> first_markdown_link(std::string_view line) {
    const size_t first_open = line.find('[');
    const size_t middle = line.find("](", first_open);
    const size_t close = line.find(')', middle);
    if (close == line.npos) return std::nullopt;

    const size_t open = matching_bracket(line, first_open, middle);
    const size_t start = open > 0 && line[open - 1] == '!' ? open - 1 : open;
    return MarkdownLink{.before = line.substr(0, start),
                        .source = line.substr(start, close + 1 - start),
                        .label = line.substr(open + 1, middle - open - 1),
                        .target = line.substr(middle + 2, close - middle - 2),
                        .after = line.substr(close + 1)};
}

std::optional<std::string_view> numbered_item_text(std::string_view line) {
    const auto after_number = text::trim_start(line, U"0123456789");
    if (after_number.size() == line.size()) return std::nullopt;
    return text::strip_prefix(after_number, ". ");
}

bool is_plain_message(std::string_view message) {
    constexpr size_t longest_chars = 200;
    for (const auto written : text::lines(message)) {
        const auto line = text::trim(written);
        const bool is_item =
            line.starts_with("- ") || line.starts_with("* ") || numbered_item_text(line);
        if (is_item || line.starts_with('|')) return false;
    }
    return text::char_count(markdown_to_plain(message)) <= longest_chars;
}

bool ends_in_question(std::string_view message) {
    return text::trim_end(markdown_to_plain(message)).ends_with('?');
}

}  // namespace pelko::messages
