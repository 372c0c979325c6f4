#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "core/records/routine.h"

/// Antigravity's scheduled work: the sidecars whose built-in is "schedule", and the runs that
/// they leave as event files. Read only; whatever is missing or unreadable is left out.
namespace pelko::antigravity_files {

struct SidecarSchedule {
    /// The sidecar's folder, or for a plug-in's one the plug-in's folder, "/" and its own.
    std::string id;
    std::string name;
    std::string description;
    std::string path;
    std::optional<std::string> schedule;       ///< In words.
    std::optional<std::string> schedule_text;  ///< As the sidecar gives it.
    std::optional<std::string> last_run;       ///< "2025-02-01 08:00", as the event names it.
    std::optional<std::string> last_conversation;
    std::optional<bool> enabled;
    bool operator==(const SidecarSchedule&) const = default;
};

/// The sidecars below the Antigravity home, by name.
std::vector<SidecarSchedule> read_antigravity_sidecar_schedules(const Path& antigravity_home);

/// The scheduled sidecar whose runs include the conversation.
std::optional<FoundRun> antigravity_sidecar_runs(const Path& antigravity_home,
                                                 std::string_view conversation_id);

}  // namespace pelko::antigravity_files
