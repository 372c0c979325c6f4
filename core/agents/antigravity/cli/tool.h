#pragma once

#include <atomic>

#include "base/channel.h"
#include "base/process.h"
#include "core/state/core.h"

/// Finding `agy`, and finding out whether it can be used. These wait; call them without the lock.
namespace pelko::antigravity {

enum class AgyProbeStatus { Missing, Incompatible, Unknown, SignedOut, Ready };

/// What the user can do about a tool that is not ready.
std::string probe_advice(AgyProbeStatus status);

/// The configured program when it can run, or else the first copy on the PATH, or else the one
/// where its installer puts it. Runs none of them; looks at the disk.
std::optional<Path> find_agy_binary(const CoreConfig& config, std::string_view search_path);

struct AgyTool {
    Path program;
    Path home;
    std::string search_path;

    Command command(std::vector<std::string> arguments) const;
    /// Runs it in the home folder, to its end.
    Result<ProgramOutput> run(std::vector<std::string> arguments, Duration timeout) const;
};

/// Nothing also where this computer does not serve Antigravity.
std::optional<AgyTool> find_agy_tool(Core& core);

/// Remembers for a while how the tool fared. Probes take turns.
class ToolProbe {
public:
    AgyProbeStatus status(const AgyTool& tool);
    /// Makes the next probe run the tool. Never waits.
    void mark_stale() { is_stale_ = true; }

private:
    Semaphore turn_;
    std::atomic<bool> is_stale_ = false;
    Path program_;
    Instant valid_until_;
    AgyProbeStatus status_ = AgyProbeStatus::Unknown;
};

AgyProbeStatus probe_agy_cli(Core& core);

json::Form json_form(json::Tag<AgyProbeStatus>);

}  // namespace pelko::antigravity
