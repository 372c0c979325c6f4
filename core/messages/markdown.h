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

/// Whether the line opens or may close a code block: three or more backticks or tildes.
bool is_fence_line(std::string_view line);

/// A line of a message as the page reads its blocks. An indented line that continues a list item
/// is joined to the item after a space, as the page joins them.
struct MarkdownLine {
    std::string text;
    bool is_code = false;       ///< Inside a code block, or one of its fences.
    bool is_table_row = false;  ///< Read as cells between "|" marks, each apart from the others.
};

std::vector<MarkdownLine> markdown_lines(std::string_view markdown);

/// Where the page reads a line's links apart: each cell of a table row, or else the whole line.
/// Joined with "|", a table row's pieces give the row again.
std::vector<std::string_view> link_pieces(const MarkdownLine& line);

/// A link "[label](target)" as the page reads it: the brackets and the parentheses pair up, the
/// label and the target are not empty, the target holds no white space, and the link does not
/// start inside a code span or a bare web address. A link inside a label is part of that label.
/// The page draws no link nested in four others, nor inside four emphases; links are read here at
/// any depth of emphasis, so that no link that the page draws is missed.
struct MarkdownLink {
    std::string_view before;  ///< Since the end of the link before, or the start.
    std::string_view source;  ///< The whole link as it was written, with the "!" of an image.
    std::string_view label;
    std::string_view target;
    std::string_view after;  ///< The rest of the piece.
};

/// The links of one piece of a line (`link_pieces`), in order, linear in its length. `depth`
/// counts the links that the piece is the label of.
std::vector<MarkdownLink> markdown_links(std::string_view piece, int depth = 0);

/// A link that the page draws: a Markdown link with its label's words, or a bare web address,
/// which is its own label, without the marks that end a sentence.
struct DrawnLink {
    std::string label;
    std::string target;
    bool operator==(const DrawnLink&) const = default;
};

/// The links that the page draws in a text, linear in its length: line by line and piece by piece
/// (`link_pieces`), each piece's Markdown links and then its bare web addresses. Code draws none.
std::vector<DrawnLink> drawn_links(std::string_view markdown);

/// Whether the page draws no link in the rewritten text that it does not draw in the text as
/// written. A label in place of its link, or a short host in place of an address, stands beside
/// text that the link or the address held: a bracket freed so may open a link that the text never
/// had, whose words then hide where it leads. A line that loses an address may become a fence, and
/// so turn the code after it into text.
bool draws_only_links_of(std::string_view written, std::string_view rewritten);

/// Whether the page opens the target as a web address.
bool is_web_target(std::string_view target);

/// The piece with each of its links replaced by its label, and so on inside the labels. `depth` as
/// for `markdown_links`: 1 for a link's label.
std::string with_link_labels(std::string_view piece, int depth = 0);

/// The text after the "1. " of a numbered list item; nothing for any other line.
std::optional<std::string_view> numbered_item_text(std::string_view line);

/// Whether the message is a few lines of prose without a list or table, and so needs no summary.
bool is_plain_message(std::string_view message);

bool ends_in_question(std::string_view message);

}  // namespace pelko::messages
