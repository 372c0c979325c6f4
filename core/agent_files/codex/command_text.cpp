#include "core/agent_files/codex/command_text.h"

#include <optional>

#include "base/text.h"
#include "base/utility.h"
#include "core/messages/tools.h"

namespace pelko::codex_files {

namespace {

/// Whether the word after these two is a script. Hiding anything else would hide what runs.
bool introduces_script(std::string_view program, std::string_view flags) {
    const auto name = program.substr(program.rfind('/') + 1);
    return is_one_of(name, {"sh", "bash", "zsh", "dash", "ksh", "fish"}) &&
           flags.starts_with('-') && !flags.starts_with("--") && flags.contains('c');
}

/// What a shell makes of the text, when that is exactly one word.
std::optional<std::string> unquote_word(std::string_view quoted) {
    constexpr std::string_view escapable_in_double_quotes = "$`\"\\";
    std::string word;
    char open_quote = 0;
    for (size_t at = 0; at < quoted.size(); ++at) {
        const char c = quoted[at];
        const bool escapes_next =
            c == '\\' && at + 1 < quoted.size() &&
            (!open_quote ||
             (open_quote == '"' && escapable_in_double_quotes.contains(quoted[at + 1])));
        if (escapes_next) {
            word += quoted[++at];
        } else if (open_quote && c == open_quote) {
            open_quote = 0;
        } else if (!open_quote && (c == '\'' || c == '"')) {
            open_quote = c;
        } else if (!open_quote && (c == ' ' || c == '\t' || c == '\n')) {
            return std::nullopt;
        } else {
            word += c;
        }
    }
    if (open_quote) return std::nullopt;
    return word;
}

}  // namespace

std::string command_from_words(std::span<const std::string_view> words) {
    if (words.size() == 3 && introduces_script(words[0], words[1])) return std::string(words[2]);
    return text::join(words, " ");
}

std::string command_from_line(std::string_view line) {
    const auto program = text::split_first(line, " ");
    const auto flags = program ? text::split_first(program->after, " ") : std::nullopt;
    if (!flags || !introduces_script(program->before, flags->before)) return std::string(line);
    const auto script = text::trim(flags->after);
    return unquote_word(script).value_or(std::string(script));
}

bool command_ran(std::string_view status, bool has_exit_code) {
    return status == "completed" || (status == "failed" && has_exit_code);
}

std::string file_change_line(std::string_view status) {
    const bool changed = !is_one_of(status, {"declined", "failed"});
    return fmt::format("{}files", changed ? "Edited " : messages::not_edited_prefix);
}

}  // namespace pelko::codex_files
