/*
 * Makes a chat's title from its first prompt, by removing what was added to it and fitting the
 * rest on one line.
 */
#include "core/messages/chat_title.h"

#include "base/text.h"
#include "core/messages/titles.h"

namespace pelko::messages {

namespace {

constexpr size_t title_limit_chars = 90;

/// Agents keep only the start of a long prompt, so the instruction may be cut short.
std::string_view without_report_instruction(std::string_view prompt) {
    const size_t start = prompt.rfind("\n\n---\nWhen you are done");
    // The whole tail must be a beginning of the instruction, so a user's text that merely starts
    // alike stays.
    const bool found = start != prompt.npos && report_instruction.starts_with(prompt.substr(start));
    return found ? prompt.substr(0, start) : prompt;
}

}  // namespace

std::string shorten_one_line(std::string_view text, size_t limit) {
    auto line = text::collapse_whitespace(text);
    const auto kept = text::first_chars(line, limit);
    if (kept.size() == line.size()) return line;
    const size_t space = kept.rfind(' ');
    // With a limit of 90, a last space at 60 is where the cut falls; one at 30 is ignored, and the
    // word is split.
    line.resize(space != kept.npos && space > limit / 2 ? space : kept.size());
    return line + "…";
}

std::string new_chat_title(std::string_view prompt) {
    return shorten_one_line(strip_attached_list(without_report_instruction(text::trim(prompt))),
                            title_limit_chars);
}

}  // namespace pelko::messages
