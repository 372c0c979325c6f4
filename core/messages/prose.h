#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Small tools for plain text. Lengths count characters, not bytes.
namespace pelko::messages {

inline constexpr std::string_view ellipsis = "…";

/// The text itself when it fits `limit`, else its beginning and an ellipsis, `limit` long in all.
std::string shorten_with_ellipsis(std::string_view text, size_t limit);

/// The sentences in order, each with its end mark and the white space before it.
std::vector<std::string_view> split_sentences(std::string_view text);
/// The first of them; the whole text when it has no end mark.
std::string_view first_sentence(std::string_view text);

/// Takes the next token off the text: a run between white space and the ASCII `separators`. Empty
/// when there is none left.
std::string_view take_token(std::string_view& text, std::string_view separators = {});

/// A stretch of text, and whether it is a code span: what lies between two backticks on one line.
struct TextPart {
    std::string_view text;
    bool is_code = false;
};

/// The text cut into code spans and what lies around them, in order. A backtick that closes no
/// span on its line stays in the text around.
std::vector<TextPart> split_code_spans(std::string_view text);

struct CutText {
    std::string head;
    std::string tail;  ///< Empty when nothing was cut.
};

/// Cuts a text that is too long for a heading between two words, and ends the head in an ellipsis.
CutText split_at_word_boundary(std::string_view text);

/// Sixteen hexadecimal digits by which a message is recognised again. White space around the
/// message does not count.
std::string short_text_hash(std::string_view message);

}  // namespace pelko::messages
