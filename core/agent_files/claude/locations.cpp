/*
 * Turns a chat id into the path of its transcript. The cheap guesses come first, a path already
 * known and the one derived from the working folder; only then are all projects searched. A
 * sub-agent's transcript is reached through its parent's, which is looked up in the same way.
 * Apart from the plain derivation of names, a path is returned only if something of the right kind
 * was found there.
 */
#include "core/agent_files/claude/locations.h"

#include "base/environment.h"
#include "base/files.h"
#include "base/text.h"
#include "core/agent_files/agent_app.h"
#include "core/agent_files/chat_id.h"

namespace pelko::claude_files {
namespace {

bool is_itself(files::Kind kind, const Path& path) {
    const auto status = files::link_status(path);
    return status && status->kind == kind;
}

Path reported_path(std::string_view path) {
    if (!path.starts_with("~/")) return Path(path);
    // Without a home, nothing: "~" is no folder where Pelko happens to run.
    const auto home = home_folder();
    return home ? *home / path.substr(2) : Path();
}

}  // namespace

// Each character gives one character, so "/tmp/my_app" becomes "-tmp-my-app". That cannot be
// reversed: "/tmp/my-app" gets the same name.
std::string claude_project_dir_name(std::string_view working_folder) {
    std::string name;
    for (const char32_t c : text::to_chars(working_folder)) {
        name += text::is_ascii_alphanumeric(c) ? char(c) : '-';
    }
    return name;
}

Path usual_transcript_path(const Path& claude_home, std::string_view working_folder,
                           std::string_view chat_id) {
    return claude_home / "projects" / claude_project_dir_name(working_folder) /
           fmt::format("{}.jsonl", chat_id);
}

std::optional<Path> claude_transcript_path(const Path& claude_home, std::string_view working_folder,
                                           std::string_view chat_id,
                                           std::optional<std::string_view> known) {
    // The id becomes part of a file name, so it is checked before any path is built, even when
    // `known` is given.
    if (!agent_files::is_valid_chat_id(chat_id)) return std::nullopt;
    if (known) {
        if (auto path = reported_path(*known); files::is_file(path)) return path;
    }
    auto usual = usual_transcript_path(claude_home, working_folder, chat_id);
    if (files::is_file(usual)) return usual;
    std::optional<Path> newest;
    Timestamp newest_time;
    for (const auto& project : files::entries(claude_home / "projects")) {
        Path path = project.path / usual.filename();
        const auto status = files::status(path);
        if (!status || status->kind != files::Kind::File) continue;
        // Of files with equal times, the first one met stays.
        if (!newest || status->modified > newest_time) {
            newest = std::move(path);
            newest_time = status->modified;
        }
    }
    return newest;
}

std::optional<Path> find_claude_transcript(const Path& claude_home,
                                           const std::optional<Path>& account_folder,
                                           std::string_view working_folder,
                                           std::string_view chat_id,
                                           std::optional<std::string_view> known) {
    auto path = claude_transcript_path(claude_home, working_folder, chat_id, known);
    if (path || !account_folder) return path;
    // `known` is left out here because the first call has already tried it.
    return claude_transcript_path(*account_folder, working_folder, chat_id);
}

std::optional<Path> claude_subagents_dir(const Path& transcript) {
    const Path subagents = Path(transcript).replace_extension() / "subagents";
    // For "/p/ab.jsonl" these are "/p/ab/subagents", "/p/ab" and "/p". A link at any of them could
    // lead to another chat's files, so each must itself be a folder.
    for (const auto& folder : {subagents, subagents.parent_path(), transcript.parent_path()}) {
        if (!is_itself(files::Kind::Folder, folder)) return std::nullopt;
    }
    return subagents;
}

// "claude-child:ab:x" leads to "agent-x.jsonl" in the sub-agents' folder of chat "ab". Both parts
// end up in file names, hence the check of their characters.
std::optional<Path> claude_child_transcript_path(const Path& claude_home,
                                                 std::string_view chat_id) {
    const auto parts =
        text::split_first(text::strip_prefix(chat_id, child_chat_prefix).value_or(""), ":");
    if (!parts || !agent_files::is_id_token(parts->before, "-_") ||
        !agent_files::is_id_token(parts->after, "-_")) {
        return std::nullopt;
    }
    // The id does not tell the working folder, so the parent is found by the search through the
    // projects.
    const auto parent = claude_transcript_path(claude_home, "", parts->before);
    const auto folder = parent ? claude_subagents_dir(*parent) : std::nullopt;
    if (!folder) return std::nullopt;
    Path path = *folder / fmt::format("agent-{}.jsonl", parts->after);
    return is_itself(files::Kind::File, path) ? std::optional(path) : std::nullopt;
}

}  // namespace pelko::claude_files
