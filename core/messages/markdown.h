#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// As much Markdown as a card needs. Everything here is linear in the text.
namespace pelko::messages {

/// A message as one line of plain text: no code blocks, list or heading marks, emphasis or link
/// targets.
std::string markdown_to_plain(std::string_view markdown);

/// Whether the line opens or closes a code block.
bool is_fence_line(std::string_view line);

struct MarkdownLine {
    std::string_view text;
    bool is_code = false;  ///< Inside a code block, or one of its fences.
};

std::vector<MarkdownLine> markdown_lines(std::string_view markdown);

/// A line taken apart around "[label](target)" or "![label](target)".
struct MarkdownLink {
    std::string_view before;
    std::string_view source;  ///< The whole link as it was written.
    std::string_view label;
    std::string_view target;
    std::string_view after;
};

std::optional<MarkdownLink> first_markdown_link(std::string_view line);

/// The text after the "1. " of a numbered list item; nothing for any other line.
std::optional<std::string_view> numbered_item_text(std::string_view line);

/// Whether the message is a few lines of prose without a list or table, and so needs no summary.
bool is_plain_message(std::string_view message);

bool ends_in_question(std::string_view message);

}  // namespace pelko::messages
