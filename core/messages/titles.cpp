/*
 * Shortens prompts and messages to words fit for a title: heading markers, a leading task label
 * and the list of attachments go, and a long line is cut.
 */
#include "core/messages/titles.h"

#include "base/text.h"

namespace pelko::messages {
namespace {

constexpr std::string_view attached_list_start = "\n\nAttached:\n- /";
constexpr std::string_view task_label = "task:";

std::string_view without_heading_marker(std::string_view line) {
    const size_t hashes = line.find_first_not_of('#');
    const bool is_heading = hashes != 0 && hashes != line.npos && line[hashes] == ' ';
    return is_heading ? text::trim_start(line.substr(hashes)) : line;
}

}  // namespace

std::string strip_attached_list(std::string_view prompt) {
    prompt = text::trim(prompt);
    // Trimming has taken the blank lines before a list that opens the prompt, so the pattern is
    // compared without them too.
    if (prompt.starts_with(text::trim_start(attached_list_start))) return "Attachments";
    const auto typed = prompt.substr(0, prompt.find(attached_list_start));
    auto words = without_heading_marker(typed);
    if (text::starts_with_ignoring_ascii_case(words, task_label)) {
        words = text::trim_start(words.substr(task_label.size()));
    }
    // Equal sizes mean that nothing was removed, and the text keeps its own case; "# fix it"
    // becomes "Fix it".
    return words.size() == typed.size() ? std::string(typed) : text::capitalized(words);
}

std::string title_line(std::string_view text, size_t limit) {
    text = text::trim_start(text);
    const auto line = text::trim_end(text.substr(0, text.find('\n')));
    const auto words = text::trim_start(without_heading_marker(line), U" *->");
    if (text::first_chars(words, limit).size() == words.size()) return std::string(words);
    // One character is kept for the ellipsis: with a limit of 10, at most 9 characters and "…"
    // remain.
    return std::string(text::trim_end(text::first_chars(words, limit - 1))) + "…";
}

}  // namespace pelko::messages
