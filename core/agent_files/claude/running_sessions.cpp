#include "core/agent_files/claude/running_sessions.h"

#include "base/files.h"
#include "base/json/view.h"
#include "base/text.h"

namespace pelko::claude_files {
namespace {

/// Far more than a process writes of itself. The folder is Claude Code's, read at the end of each
/// session and by every refresh: an entry that is something else, such as a link to a device that
/// never ends, is not read whole.
constexpr size_t session_file_bytes = 64 << 10;

SessionState state_of(std::string_view status) {
    if (status == "busy") return SessionState::Working;
    return status == "waiting" ? SessionState::NeedsYou : SessionState::Idle;
}

std::optional<std::uint32_t> pid_of(json::View entry, std::string_view file_stem) {
    const auto pid = entry["pid"].as_uint();
    if (pid && std::in_range<std::uint32_t>(*pid)) return std::uint32_t(*pid);
    return text::parse_decimal<std::uint32_t>(file_stem);
}

}  // namespace

std::vector<RunningSession> read_sessions_file(const Path& claude_home) {
    std::vector<RunningSession> sessions;
    json::Parser parser;
    for (const auto& file : files::entries(claude_home / "sessions")) {
        const auto stem = text::strip_suffix(file.name, ".json");
        if (!stem) continue;
        const auto entry =
            parser.parse(files::read_head(file.path, session_file_bytes).value_or(""));
        RunningSession session{.id = std::string(entry["sessionId"].string_or()),
                               .cwd = std::string(entry["cwd"].string_or()),
                               .state = state_of(entry["status"].string_or()),
                               .pid = pid_of(entry, *stem),
                               .spare = entry["spare"].is_true()};
        if (const auto ms = entry["updatedAt"].as_int()) session.updated_at = from_unix_ms(*ms);
        if (!session.id.empty()) sessions.push_back(std::move(session));
    }
    std::ranges::stable_sort(sessions, {}, &RunningSession::id);
    return sessions;
}

}  // namespace pelko::claude_files
