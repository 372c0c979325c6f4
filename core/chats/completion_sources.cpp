/*
 * Gathers completion candidates from disk. Two scanners append commands and skills to the caller's
 * vector, and `matching_commands` later filters, sorts and shortens such a list. `matching_files`
 * instead runs a listing tool in the folder and picks matching paths while its output is still
 * arriving. Both matchers lower-case the candidate but not the query, so callers must pass it in
 * lower case.
 */
#include "core/chats/completion_sources.h"

#include "base/files.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/text.h"
#include "core/agent_files/command_list.h"

namespace pelko::chats {
namespace {

constexpr auto listing_time_limit = 10s;

/// The "description:" line of the file's front matter.
std::optional<std::string_view> description_in(std::string_view file) {
    const auto lines = text::lines(file);
    // The marker must be the very first line. A file that is not valid UTF-8 anywhere gets no
    // description at all.
    if (lines.empty() || lines.front() != "---" || !text::is_valid_utf8(file)) return std::nullopt;
    for (const auto line : lines | std::views::drop(1)) {
        // Stops at the closing marker, so that a "description:" in the body is not taken for the
        // front matter's.
        if (line == "---") break;
        if (const auto description = text::strip_prefix(line, "description:")) return description;
    }
    return std::nullopt;
}

void add_described(std::string_view name, const Path& file, std::vector<Completion>& found) {
    if (!files::is_file(file)) return;
    // The description is a view into this text, which therefore has to stay alive until the entry
    // is built. A file that cannot be read is still listed, just without a description.
    const auto content = files::read(file).value_or("");
    found.push_back(agent_files::completion_entry(name, description_in(content)));
}

/// Reads a tool's NUL-separated listing until enough of it matches; leaving early kills the tool.
/// False when the tool is missing or failed.
bool collect_listed(const Command& command, std::string_view lower_query,
                    std::vector<Completion>& found) {
    auto tool = Child::spawn(command);
    if (!tool) return false;
    std::string unread;
    // Ends on a read error as well as on the empty read that marks the end of the output.
    for (auto bytes = tool->output.read_some(); bytes && !bytes->empty();
         bytes = tool->output.read_some()) {
        unread += *bytes;
        // The explicit length keeps the NUL; a plain "\0" literal would make an empty separator.
        auto paths = text::split(unread, std::string_view("\0", 1));
        // The last piece may be a path cut off by the read. After "a.md", a NUL and "src/b", only
        // "a.md" is checked and the 5 characters of "src/b" wait for the next read.
        const size_t unfinished = paths.back().size();
        paths.pop_back();
        for (const auto path : paths) {
            if (!text::is_valid_utf8(path) || !text::to_lower(path).contains(lower_query)) continue;
            found.push_back({std::string(path)});
            if (found.size() == completions_limit) return true;
        }
        // Comes after the loop because the paths are views into `unread`.
        unread.erase(0, unread.size() - unfinished);
    }
    return tool->wait().succeeded();
}

}  // namespace

void scan_command_folder(const Path& folder, std::string_view name_prefix,
                         std::vector<Completion>& found) {
    for (const auto& entry : files::entries(folder)) {
        // A name without the ending, or one that is nothing but ".md", becomes empty and is
        // skipped.
        const auto name = text::strip_suffix(entry.name, ".md").value_or("");
        if (!name.empty()) add_described(fmt::format("{}{}", name_prefix, name), entry.path, found);
    }
}

void scan_skill_folder(const Path& folder, std::vector<Completion>& found) {
    for (const auto& entry : files::entries(folder)) {
        add_described(entry.name, entry.path / "SKILL.md", found);
    }
}

std::vector<Completion> matching_commands(std::vector<Completion> commands,
                                          std::string_view lower_query) {
    std::erase_if(commands, [&](const Completion& command) {
        return command.name.empty() || !text::to_lower(command.name).contains(lower_query);
    });
    // `false` sorts before `true`, so among equal names one with a description comes first and is
    // the one that `unique` keeps. The stable sort lets the folder scanned earlier win a tie.
    std::ranges::stable_sort(commands, {}, [](const Completion& command) {
        return std::pair(std::string_view(command.name), !command.description);
    });
    const auto repeats = std::ranges::unique(commands, {}, &Completion::name);
    // `unique` moves the repeats to the end. Of 60 commands with 15 repeats 45 remain, which is
    // below the limit of 50.
    commands.resize(std::min(completions_limit, commands.size() - repeats.size()));
    return commands;
}

std::vector<Completion> matching_files(const Path& folder, std::string_view lower_query,
                                       const std::string& search_path) {
    std::vector<Completion> found;
    const auto list_with = [&](const char* tool, std::vector<std::string> arguments) {
        return collect_listed({.program = tool,
                               .arguments = std::move(arguments),
                               .folder = folder,
                               .environment = {{"PATH", search_path}},
                               .output = Stdio::Pipe},
                              lower_query, found);
    };
    with_timeout(listing_time_limit, [&] {
        // A repository's own configuration could name any command as its file monitor.
        const bool git_answered = list_with("git", {"-c", "core.fsmonitor=false", "ls-files", "-z",
                                                    "--cached", "--others", "--exclude-standard"});
        // ripgrep steps in only when git failed without giving a match. A successful git with no
        // matches is an answer, and a second listing on top of partial results would repeat paths.
        if (!git_answered && found.empty()) list_with("rg", {"--files", "--null"});
    });
    return found;
}

}  // namespace pelko::chats
