/*
 * Reads Markdown the way the page draws it, to get its plain text and the links that it shows.
 * LineReader first sorts the text into lines, marks code and table rows, and joins continued list
 * items. link_pieces then cuts table rows into cells, and LinkReader scans each piece from left to
 * right for links and bare addresses. markdown_to_plain and drawn_links are built on these steps,
 * and draws_only_links_of compares two texts by the links that they draw.
 */
#include "core/messages/markdown.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "base/text.h"

namespace pelko::messages {
namespace {

/// The page draws no link inside this many others.
constexpr int deepest_link = 4;
/// Starts a line with which Codex points at a page that only it can show; the page shows a note
/// in its place, and so draws none of its links. They are read here all the same: a chip too many
/// misleads nobody.
constexpr std::string_view preview_marker = "\uE200visualize\uE202";

/// White space as the page's scripts know it.
bool is_page_space(char32_t character) {
    switch (character) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case U'\u00A0':
        case U'\u1680':
        case U'\u2028':
        case U'\u2029':
        case U'\u202F':
        case U'\u205F':
        case U'\u3000':
        case U'\uFEFF':
            return true;
        default:
            return character >= U'\u2000' && character <= U'\u200A';
    }
}

/// The bytes of the character at `at`, and whether it is white space.
struct Char {
    size_t size;
    bool is_space;
};

Char char_at(std::string_view text, size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // A byte below 0x80 is a whole character in UTF-8 and needs no decoding. The position must lie
    // within the text.
    if (byte < 0x80) return {1, is_page_space(byte)};
    const auto decoded = text::first_char(text.substr(at));
    return {decoded.size, is_page_space(decoded.character)};
}

std::string_view trim_page_space(std::string_view text) {
    while (!text.empty()) {
        const auto first = char_at(text, 0);
        if (!first.is_space) break;
        text.remove_prefix(first.size);
    }
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        const auto last = byte < 0x80 ? text::Decoded{byte, 1} : text::last_char(text);
        if (!is_page_space(last.character)) break;
        text.remove_suffix(last.size);
    }
    return text;
}

/// The white space characters that start the line.
size_t indent_of(std::string_view line) {
    // Counts characters, not bytes or columns: one tab is an indent of 1, which falls short of the
    // 2 that continue a list item.
    size_t count = 0;
    for (size_t at = 0; at < line.size(); ++count) {
        const auto found = char_at(line, at);
        if (!found.is_space) break;
        at += found.size;
    }
    return count;
}

/// Three or more backticks or tildes; after backticks, the rest of the line holds none.
struct Fence {
    char mark;
    size_t length;
};

std::optional<Fence> opening_fence(std::string_view trimmed) {
    if (trimmed.empty() || (trimmed[0] != '`' && trimmed[0] != '~')) return std::nullopt;
    const char mark = trimmed[0];
    // The search finds nothing when the line is all marks, and the minimum turns that into the
    // full length.
    const size_t length = std::min(trimmed.find_first_not_of(mark), trimmed.size());
    // The backtick test keeps a line such as "```a```" from opening a block that would take the
    // following lines for code.
    if (length < 3 || (mark == '`' && trimmed.substr(length).contains('`'))) return std::nullopt;
    return Fence{mark, length};
}

bool closes_fence(std::string_view trimmed, Fence fence) {
    // Nothing but the same mark may stand here, at least as many times as in the opening: "```"
    // does not close "````".
    return trimmed.size() >= fence.length && trimmed.find_first_not_of(fence.mark) == trimmed.npos;
}

bool is_table_row(std::string_view trimmed) {
    // A lone "|" would both start and end the line, hence the length.
    return trimmed.size() > 1 && trimmed.starts_with('|') && trimmed.ends_with('|');
}

/// A bullet ("-", "*" or "•"), or a number with "." or ")", and a space.
bool is_list_item(std::string_view trimmed) {
    using namespace std::string_view_literals;
    for (const auto bullet : {"-"sv, "*"sv, "\u2022"sv}) {
        // The first bullet that matches decides. In "**bold**" the "*" is followed by another "*",
        // so the line is no item.
        if (const auto rest = text::strip_prefix(trimmed, bullet)) return rest->starts_with(' ');
    }
    const auto rest = text::trim_start(trimmed, U"0123456789");
    // The sizes differ only if a digit was taken off, so ". text" is no item.
    return rest.size() < trimmed.size() && (rest.starts_with(". ") || rest.starts_with(") "));
}

/// One to six "#" and a space.
bool is_heading(std::string_view trimmed) {
    const size_t marks = std::min(trimmed.find_first_not_of('#'), trimmed.size());
    return marks >= 1 && marks <= 6 && trimmed.substr(marks).starts_with(' ');
}

/// The page's blocks, as far as they decide what a line is: an indented line below a list item,
/// with no paragraph since, continues that item.
class LineReader {
public:
    std::vector<MarkdownLine> read(std::string_view markdown) {
        for (const auto line : text::lines(markdown)) read_line(line);
        // Hands the lines over, so a reader serves for one text.
        return std::move(lines_);
    }

private:
    void read_line(std::string_view line) {
        const auto trimmed = trim_page_space(line);
        // Comes before all other tests, since nothing inside a fence has a meaning of its own. The
        // closing line still counts as code, and an unclosed fence makes everything after it code.
        if (fence_) {
            if (closes_fence(trimmed, *fence_)) fence_.reset();
            add({.text = std::string(line), .is_code = true}, Block::Other);
        } else if (trimmed.empty()) {
            lines_.push_back({.text = std::string(line)});
            // A blank line ends the list only if a paragraph has begun since the item. Otherwise
            // last_ stays List, and "- a", a blank line and "  b" still give the item "- a b".
            if (in_paragraph_) last_ = Block::Other;
            in_paragraph_ = false;
        } else if ((fence_ = opening_fence(trimmed))) {
            // The condition has stored the new fence, so the next line is read as code.
            add({.text = std::string(line), .is_code = true}, Block::Other);
        } else if (trimmed.starts_with(preview_marker)) {
            add({.text = std::string(line)}, Block::Other);
        } else if (is_table_row(trimmed)) {
            add({.text = std::string(line), .is_table_row = true}, Block::Other);
        } else if (is_list_item(trimmed)) {
            // Taken before add, when the size is still the index of the line about to be stored.
            // An index also stays valid while the vector grows.
            item_ = lines_.size();
            add({.text = std::string(line)}, Block::List);
        } else if (is_heading(trimmed)) {
            add({.text = std::string(line)}, Block::Other);
        } else if (last_ == Block::List && !in_paragraph_ && indent_of(line) >= 2) {
            // Joined to the text of the item, so that a link broken over two lines is read as one.
            // Blank lines stored in between stay behind it.
            lines_[item_].text.append(" ").append(trimmed);
        } else {
            lines_.push_back({.text = std::string(line)});
            // last_ keeps its value here; this flag alone stops later indented lines from joining
            // the item. After "- a" and "b", the line "  c" is a paragraph too.
            in_paragraph_ = true;
        }
    }

    enum class Block : std::uint8_t { List, Other };

    void add(MarkdownLine line, Block block) {
        lines_.push_back(std::move(line));
        last_ = block;
        in_paragraph_ = false;
    }

    std::vector<MarkdownLine> lines_;
    std::optional<Fence> fence_;
    Block last_ = Block::Other;
    bool in_paragraph_ = false;
    size_t item_ = 0;  ///< The line of the last list item.
};

/// For each "[" and "(", where its partner stands; 0 when it has none. A "(" has none across white
/// space.
std::vector<uint32_t> pair_up(std::string_view text) {
    // 0 can stand for "none", because a partner comes after its opening mark and so cannot be at
    // position 0.
    std::vector<uint32_t> partners(text.size());
    std::vector<uint32_t> brackets;
    std::vector<uint32_t> parentheses;
    for (size_t at = 0; at < text.size();) {
        const auto here = static_cast<uint32_t>(at);
        // One byte is enough to recognise these marks: they are ASCII, and no byte of a longer
        // UTF-8 character looks like them.
        const char character = text[at];
        const auto found = char_at(text, at);
        at += found.size;
        if (character == '[') {
            brackets.push_back(here);
        } else if (character == '(') {
            parentheses.push_back(here);
        } else if (character == ']' && !brackets.empty()) {
            // The last mark opened is closed first: in "[a [b] c]" 3 is paired with 5, and 0 with
            // 8.
            partners[brackets.back()] = here;
            brackets.pop_back();
        } else if (character == ')' && !parentheses.empty()) {
            partners[parentheses.back()] = here;
            parentheses.pop_back();
        } else if (found.is_space) {
            // Drops all open parentheses, outer ones included, while brackets stay open. So "[a
            // b](c)" can be a link and "[a](b c)" cannot.
            parentheses.clear();
        }
    }
    return partners;
}

/// Reads a piece from the start to the end, as the page does: a code span, a bare web address and
/// a link are each read whole where they start, and the first to start wins.
class LinkReader {
public:
    LinkReader(std::string_view text, int depth) : text_(text), depth_(depth) {}

    std::vector<MarkdownLink> read() { return read(nullptr); }

    /// The links, and in `addresses` each bare web address where it stands, as far as the page
    /// may take it.
    std::vector<MarkdownLink> read(std::vector<std::string_view>* addresses) {
        std::vector<MarkdownLink> links;
        // Where the text after the last link begins; it becomes the `before` of the next one.
        size_t plain_from = 0;
        for (size_t at = 0; at < text_.size();) {
            const char character = text_[at];
            std::optional<size_t> end;
            if (character == '`') {
                // Skipping the whole span hides what it holds: "`[a](b)`" yields no link.
                end = code_end(at);
            } else if (character == 'h') {
                end = address_end(at);
                if (end && addresses) addresses->push_back(text_.substr(at, *end - at));
            } else if (character == '[' && depth_ < deepest_link) {
                // At the depth limit this branch is not taken, and brackets are passed over as
                // plain text.
                end = link_end(at);
                if (end) links.push_back(link(plain_from, at, *end));
                if (end) plain_from = *end;
            }
            // One byte further is enough even inside a longer character, as the marks tested above
            // are ASCII.
            at = end.value_or(at + 1);
        }
        return links;
    }

private:
    std::optional<size_t> code_end(size_t at) {
        // Once a search has found no further backtick, later ones cannot succeed either.
        // Remembering this saves reading the rest of the text again for each attempt.
        if (!has_backtick_after_) return std::nullopt;
        const size_t end = text_.find('`', at + 1);
        if (end == text_.npos) has_backtick_after_ = false;
        // Two backticks in a row are no span; reading goes on at the second.
        if (end == text_.npos || end == at + 1) return std::nullopt;
        return end + 1;
    }

    /// Where the address ends, with what the page takes away from its end: nothing of that can
    /// start anything else.
    std::optional<size_t> address_end(size_t at) const {
        const auto rest = text_.substr(at);
        if (!rest.starts_with("https://") && !rest.starts_with("http://")) return std::nullopt;
        int parentheses = 0;
        int brackets = 0;
        size_t end = at;
        while (end < text_.size()) {
            const char character = text_[end];
            const auto found = char_at(text_, end);
            if (found.is_space || std::string_view("<>`").contains(character)) break;
            if (character == '(') ++parentheses;
            if (character == '[') ++brackets;
            // A closing mark belongs to the address as long as it closes one opened inside it. Of
            // "a_(b))" the address keeps the first ")" and stops before the second, which belongs
            // to the text around it.
            if ((character == ')' && --parentheses < 0) || (character == ']' && --brackets < 0)) {
                break;
            }
            end += found.size;
        }
        return end;
    }

    std::optional<size_t> link_end(size_t at) {
        // Partners are stored as 32-bit positions, so a longer text gets no links rather than
        // wrong ones.
        if (text_.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        // Built at the first "[" and kept, so a piece without brackets does not pay for it.
        if (partners_.empty()) partners_ = pair_up(text_);
        const size_t label_end = partners_[at];
        // Covers both a missing partner, which is 0, and an empty label. In "[a](b)" the label
        // ends at 2 and "(" stands at 3.
        if (label_end <= at + 1 || label_end + 1 >= text_.size() || text_[label_end + 1] != '(') {
            return std::nullopt;
        }
        const size_t target_end = partners_[label_end + 1];
        // The same test for the target: in "[a](b)" its end is 5, which exceeds 4, and the link
        // ends before position 6.
        if (target_end <= label_end + 2) return std::nullopt;
        return target_end + 1;
    }

    MarkdownLink link(size_t plain_from, size_t at, size_t end) const {
        // Relies on link_end having accepted this position, and so on partners_ being filled.
        const size_t label_end = partners_[at];
        // The "!" of an image belongs to the source of the link, unless it lies before plain_from
        // and is thus part of the link before.
        const size_t start = at > plain_from && text_[at - 1] == '!' ? at - 1 : at;
        return {.before = text_.substr(plain_from, start - plain_from),
                .source = text_.substr(start, end - start),
                .label = text_.substr(at + 1, label_end - at - 1),
                .target = text_.substr(label_end + 2, end - 1 - label_end - 2),
                .after = text_.substr(end)};
    }

    std::string_view text_;
    int depth_;
    std::vector<uint32_t> partners_;
    bool has_backtick_after_ = true;
};

void append_with_link_labels(std::string& plain, std::string_view piece, int depth) {
    // Labels may hold links themselves, so they are flattened one level deeper. The recursion ends
    // at deepest_link, where the reader finds no more.
    for (const auto& link : markdown_links(piece, depth)) {
        plain.append(link.before);
        append_with_link_labels(plain, link.label, depth + 1);
        piece = link.after;
    }
    plain.append(piece);
}

std::string line_with_link_labels(const MarkdownLine& line, std::string_view content) {
    if (!line.is_table_row) return with_link_labels(content);
    std::vector<std::string> cells;
    // Cells are read one by one, because a link cannot reach across a "|".
    for (const auto cell : link_pieces(line)) cells.push_back(with_link_labels(cell));
    return text::join(cells, "|");
}

}  // namespace

std::string markdown_to_plain(std::string_view markdown) {
    std::string plain;
    // Empty until the first line is written, so the result has no space in front.
    std::string_view gap;
    for (const auto& line : markdown_lines(markdown)) {
        if (line.is_code || text::is_blank(line.text)) continue;
        // Takes off the marks of headings, bullets and quotes, and also the first half of a
        // leading "**"; the other half goes in the loop below.
        const auto content = text::trim(text::trim_start(line.text, U" #*+->"));
        plain.append(gap).append(
            line_with_link_labels(line, numbered_item_text(content).value_or(content)));
        gap = " ";
    }
    // Has to wait until the links are read. Without its backticks, a code span holding "[a](b)"
    // would be taken for a link.
    for (const std::string_view mark : {"**", "__", "`"})
        plain = text::replace_all(plain, mark, "");
    return plain;
}

bool is_fence_line(std::string_view line) {
    const auto trimmed = trim_page_space(line);
    return opening_fence(trimmed) || closes_fence(trimmed, {.mark = '`', .length = 3}) ||
           closes_fence(trimmed, {.mark = '~', .length = 3});
}

std::vector<MarkdownLine> markdown_lines(std::string_view markdown) {
    return LineReader().read(markdown);
}

std::vector<std::string_view> link_pieces(const MarkdownLine& line) {
    if (!line.is_table_row) return {line.text};
    // The outer bars of a row give an empty piece at either end, in which no link is found.
    return text::split(line.text, "|");
}

std::vector<MarkdownLink> markdown_links(std::string_view piece, int depth) {
    // Spares the scan for most text, as no link can do without "](".
    if (!piece.contains("](")) return {};
    return LinkReader(piece, depth).read();
}

std::vector<DrawnLink> drawn_links(std::string_view markdown) {
    std::vector<DrawnLink> drawn;
    for (const auto& line : markdown_lines(markdown)) {
        if (line.is_code) continue;
        for (const auto piece : link_pieces(line)) {
            std::vector<std::string_view> addresses;
            // A link is read whole, so an address in its target is not listed again as a bare one.
            for (const auto& link : LinkReader(piece, 0).read(&addresses)) {
                // The label already lies inside one link, hence depth 1.
                const auto label = with_link_labels(link.label, 1);
                drawn.push_back({.label = std::string(trim_page_space(label)),
                                 .target = std::string(link.target)});
            }
            for (const auto whole : addresses) {
                // The page leaves the marks that end a sentence out of the address; those of
                // other scripts are left in here, which can only tell two addresses apart.
                const auto address = text::trim_end(whole, U".,;:!?*_~`'\"");
                // Nothing is left after the "//", so there is no address to draw.
                if (address.size() <= address.find("//") + 2) continue;
                drawn.push_back({.label = std::string(address), .target = std::string(address)});
            }
        }
    }
    return drawn;
}

bool draws_only_links_of(std::string_view written, std::string_view rewritten) {
    if (!rewritten.contains("](") && !rewritten.contains("http")) return true;
    // The zero byte keeps the label and the target apart: "ab" with "c" must not equal "a" with
    // "bc".
    const auto key = [](const DrawnLink& link) { return link.label + '\0' + link.target; };
    std::unordered_set<std::string> own;
    for (const auto& link : drawn_links(written)) own.insert(key(link));
    // Order and number do not matter, so a link written once may be drawn twice. The same target
    // under another label does not pass.
    return std::ranges::all_of(drawn_links(rewritten),
                               [&](const DrawnLink& link) { return own.contains(key(link)); });
}

bool is_web_target(std::string_view target) {
    // Takes the scheme in any case, unlike LinkReader, which finds bare addresses in lower case
    // only.
    return text::starts_with_ignoring_ascii_case(target, "https://") ||
           text::starts_with_ignoring_ascii_case(target, "http://");
}

std::string with_link_labels(std::string_view piece, int depth) {
    std::string plain;
    append_with_link_labels(plain, piece, depth);
    return plain;
}

std::optional<std::string_view> numbered_item_text(std::string_view line) {
    const auto after_number = text::trim_start(line, U"0123456789");
    if (after_number.size() == line.size()) return std::nullopt;
    // "12. Fix" gives "Fix". "3) Fix" gives nothing, although LineReader takes it for a list item.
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
    // Measured without marks and code blocks, so a long block of code does not count towards the
    // limit.
    return text::char_count(markdown_to_plain(message)) <= longest_chars;
}

bool ends_in_question(std::string_view message) {
    // Code blocks are left out of the plain text, so a question followed by one still counts.
    return text::trim_end(markdown_to_plain(message)).ends_with('?');
}

}  // namespace pelko::messages
