#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/time.h"
#include "core/records/session.h"

namespace pelko::claude_files {

/// What a Claude Code process says about itself while it runs.
struct RunningSession {
    std::string id;
    std::string cwd;
    SessionState state = SessionState::Idle;  ///< Never `Finished`.
    std::optional<Timestamp> updated_at;
    std::optional<std::uint32_t> pid;
    bool spare = false;  ///< Started ahead of time, and not yet in use.
    bool operator==(const RunningSession&) const = default;
};

/// The entries of the Claude home's "sessions" folder, by session id. Unreadable ones are left out.
std::vector<RunningSession> read_sessions_file(const Path& claude_home);

}  // namespace pelko::claude_files
