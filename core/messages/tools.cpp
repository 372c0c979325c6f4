/*
 * Words the activity lines that stand for tool calls, and looks for the user's own words in texts
 * given to an agent. A call first gets a line in the past tense, such as "Ran make"; the refused,
 * pending and failed forms are made from that finished line by exchanging its opening. The
 * openings written in activity_line and those in the tables further down must therefore agree to
 * the letter, space included. The rest shortens text and paths for display and flags shell
 * commands by fixed fragments.
 */
#include "core/messages/tools.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/messages/prose.h"

namespace pelko::messages {
namespace {

// One body serves both JSON types, which need only offer lookup by name and string_or(). A tool
// that no branch knows gives "Used " and its name, so a new tool still gets a line.
template <class Json>
std::string activity_line(std::string_view tool, const Json& input) {
    const auto line_of = [&](const char* name) {
        return first_line_short(input[name].string_or());
    };
    // A notebook's path has a name of its own.
    const auto file = [&] {
        return file_name_or_path(
            input[tool == "NotebookEdit" ? "notebook_path" : "file_path"].string_or());
    };

    if (tool == "Bash") return "Ran " + line_of("command");
    if (is_one_of(tool, {"Edit", "MultiEdit", "NotebookEdit"})) return "Edited " + file();
    if (tool == "Read") return "Read " + file();
    if (tool == "Write") return "Wrote " + file();
    if (is_one_of(tool, {"Glob", "Grep"})) return "Searched for " + line_of("pattern");
    if (tool == "WebFetch") return "Opened " + line_of("url");
    if (tool == "WebSearch") return "Searched the web for " + line_of("query");
    if (is_one_of(tool, {"Task", "Agent"})) return "Started a helper agent";
    if (tool == "AskUserQuestion") return "Asked a question";
    return fmt::format("Used {}", tool);
}

}  // namespace

std::string tool_activity_line(std::string_view tool_name, const json::Value& input) {
    return activity_line(tool_name, input);
}

std::string tool_activity_line(std::string_view tool_name, json::View input) {
    return activity_line(tool_name, input);
}

namespace {

using LineChange = std::pair<std::string_view, std::string_view>;

std::string with_prefix_changed(std::string line, std::span<const LineChange> changes) {
    for (const auto& [before, after] : changes) {
        // Only the first opening that matches is exchanged; a line with none of them, such as
        // "Asked a question", comes back unchanged.
        if (const auto rest = text::strip_prefix(line, before)) {
            return fmt::format("{}{}", after, *rest);
        }
    }
    return line;
}

}  // namespace

std::string refused_activity_line(std::string line) {
    constexpr LineChange undone[] = {{"Ran ", not_run_prefix},
                                     {"Edited ", not_edited_prefix},
                                     {"Wrote ", not_written_prefix},
                                     {"Read ", not_read_prefix},
                                     {"Opened ", not_opened_prefix}};
    return with_prefix_changed(std::move(line), undone);
}

std::string pending_activity_line(std::string line) {
    constexpr LineChange to_come[] = {
        {"Ran ", pending_run_prefix},     {"Edited ", pending_edit_prefix},
        {"Wrote ", pending_write_prefix}, {"Read ", pending_read_prefix},
        {"Opened ", pending_open_prefix}, {"Used ", pending_use_prefix}};
    return with_prefix_changed(std::move(line), to_come);
}

std::string failed_activity_line(std::string line) {
    return line.starts_with("Ran ") ? line : refused_activity_line(std::move(line));
}

std::string first_line_short(std::string_view text) {
    constexpr size_t longest_chars = 80;
    if (const auto halves = text::split_first(text, "\n")) {
        // A carriage return goes only where a newline followed it: "make\r\nls" gives "make".
        text = text::strip_suffix(halves->before, "\r").value_or(halves->before);
    }
    return shorten_with_ellipsis(text, longest_chars);
}

std::string file_name_or_path(std::string_view path) {
    return paths::file_name(path).value_or(std::string(path));
}

std::string path_for_display(std::string_view path, std::string_view folder) {
    const auto inside = paths::strip_folder(path, folder);
    // The folder itself leaves an empty remainder, which would show as nothing, so its full path
    // is given.
    return inside && !inside->empty() ? inside->string() : std::string(path);
}

bool risky_command_words(std::string_view command) {
    constexpr std::string_view risky[] = {
        " rm ",     "sudo ",      "git push",      "--force",         "push -f",  "reset --hard",
        "clean -f", "drop table", "drop database", "truncate ",       "--remote", "deploy",
        "publish",  "mkfs",       " dd ",          "chmod -r",        "chown -r", "| sh",
        "| bash",   "kill ",      "migrate",       "migrations apply"};
    // Spaces around the lowered command let " rm " match at either end: "rm -r x" becomes " rm -r
    // x ". Since the command is lowered, the fragments must be in lower case, as "chmod -r" is for
    // "chmod -R".
    const auto padded = fmt::format(" {} ", text::to_lower(command));
    return std::ranges::any_of(risky, [&](auto words) { return padded.contains(words); });
}

namespace {

/// Whether `said` gives `words` right after one of the places where `opening` stands, such as the
/// words with which Pelko passes on what the user said.
bool gives_after(std::string_view said, std::string_view opening, std::string_view words) {
    // The search goes on one byte after each hit, since an opening may stand earlier in the text
    // without the wanted words after it.
    for (auto at = said.find(opening); at != said.npos; at = said.find(opening, at + 1)) {
        if (text::trim_start(said.substr(at + opening.size())).starts_with(words)) return true;
    }
    return false;
}

}  // namespace

bool gives_users_words(std::string_view said, std::string_view words) {
    return gives_after(said, user_words_opening, words) ||
           gives_after(said, user_answers_opening, words);
}

bool is_words(std::string_view text, std::string_view words, WordsShown shown) {
    const auto trimmed = text::trim(text);
    // Only the text is trimmed here; the words must come trimmed to match as a whole.
    return shown == WordsShown::Whole ? trimmed == words : trimmed.starts_with(words);
}

bool refusal_gives(std::string_view message, std::string_view words, WordsShown shown) {
    return is_words(message, words, shown) || gives_users_words(message, words);
}

}  // namespace pelko::messages
