#include "core/agent_files/codex/command_text.h"

#include <optional>

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/thread_items.h"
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

std::vector<std::string> patch_paths(std::string_view patch) {
    std::vector<std::string> paths;
    for (const auto line : text::lines(patch)) {
        for (const auto verb : {"*** Add File: ", "*** Update File: ", "*** Delete File: "}) {
            const auto path = text::strip_prefix(line, verb);
            if (path && !text::is_blank(*path)) paths.emplace_back(text::trim(*path));
        }
    }
    return paths;
}

namespace {

/// The file that Codex could not write, as its error names it.
std::optional<std::string_view> unwritten_path(std::string_view error) {
    const auto path = text::strip_prefix(text::trim(error), "Failed to write file ");
    if (!path || path->empty()) return std::nullopt;
    return path;
}

/// Whether the path names that file, which Codex writes as a whole path.
bool names_file(std::string_view path, std::string_view whole_path) {
    return whole_path == path ||
           (whole_path.ends_with(path) && whole_path[whole_path.size() - path.size() - 1] == '/');
}

}  // namespace

std::vector<std::string> file_change_lines(const FileChange& change) {
    const bool failed = change.status == "failed";
    const bool changed = !failed && change.status != "declined";
    if (change.paths.empty()) {
        return {fmt::format("{}files", changed ? "Edited " : messages::not_edited_prefix)};
    }
    const auto unwritten = failed ? unwritten_path(change.error) : std::nullopt;
    const auto stop = unwritten ? std::ranges::find_if(change.paths,
                                                       [&](const std::string& path) {
                                                           return names_file(path, *unwritten);
                                                       })
                                : change.paths.end();
    const bool stop_known = stop != change.paths.end();
    std::vector<std::string> lines;
    for (auto path = change.paths.begin(); path != change.paths.end(); ++path) {
        const bool before_stop = stop_known && change.in_patch_order && path < stop;
        const bool from_stop = stop_known && (change.in_patch_order ? path >= stop : path == stop);
        const auto prefix = changed || before_stop ? std::string_view("Edited ")
                            : !failed || from_stop ? messages::not_edited_prefix
                                                   : messages::maybe_edited_prefix;
        lines.push_back(std::string(prefix) + messages::file_name_or_path(*path));
    }
    return lines;
}

ThreadItem file_change_item(std::vector<std::string> lines) {
    if (lines.size() == 1) return {.role = ThreadRole::Activity, .text = std::move(lines.front())};
    std::vector<ThreadItem> items;
    for (auto& line : lines) {
        items.push_back({.role = ThreadRole::Activity, .text = std::move(line)});
    }
    return agent_files::summarize_tool_activity(items);
}

}  // namespace pelko::codex_files
