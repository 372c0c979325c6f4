#pragma once

#include <string_view>
#include <vector>

/// A model's words about a message must not name anything that the message does not: a file, a
/// branch, a number.
namespace pelko::messages {

/// What the text quotes, and then its technical words: those with a digit, "_", "/", a leading "#"
/// or an inner ".". The views point into the text.
std::vector<std::string_view> detail_terms(std::string_view text);

/// Whether the message holds every detail term of the text, byte for byte.
bool is_grounded(std::string_view text, std::string_view message);

/// Whether a button's label names no detail beyond those of the sentence that it stands for. It
/// may shorten, reorder and re-case them, join them ("#4/#7", "api+cli") or span them ("#3-#5").
bool label_backed_by_sentence(std::string_view label, std::string_view sentence);

/// The word without the given marks around it, its full stops and a final "'s".
std::string_view bare_word(std::string_view word, std::u32string_view marks);

}  // namespace pelko::messages
