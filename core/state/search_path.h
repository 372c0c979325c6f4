#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "core/state/core.h"

/// A program started from the desktop lacks the PATH of the user's terminal, where the agents and
/// their tools are found. Pelko asks the login shell once, and makes do with a guess until then.
namespace pelko::inline state {

/// The PATH for agents and their tools, as well as it is known by now.
std::string agent_search_path(const Core& core);

/// The same after waiting, for three seconds at most, while the login shell is first being asked.
/// Call it without the lock.
std::string agent_child_path(Core& core);

/// Whether `agent_child_path` would wait.
bool shell_path_pending(const Core& core);

/// The absolute folders of both lists, each at its first place only.
std::string merge_path_lists(std::string_view first, std::string_view second = {});

/// The PATH, followed by those of the usual folders of installed tools that exist.
std::string shell_path_candidates(std::string_view path, const std::optional<Path>& home);

/// Asks the shell for its PATH. Nothing when it has not told within the limit.
std::optional<std::string> probe_login_shell_path(const Path& shell, Duration limit);

class SearchPath {
public:
    static constexpr Duration probe_limits[] = {3s, 10s, 30s};

    explicit SearchPath(const CoreConfig& config);

    /// Makes callers wait for the `probe` that is about to start. False when the configuration
    /// names a PATH and no shell is to be asked.
    bool expect_probe();
    /// Asks the shell, with each limit in turn until it answers. False when it never did.
    bool probe(std::span<const Duration> limits = probe_limits);

    std::string now() const;
    std::string once_settled();
    bool is_pending() const;

private:
    const CoreConfig& config_;
    mutable std::mutex mutex_;
    Condition settled_;
    std::string path_;
    bool pending_ = false;
};

}  // namespace pelko::inline state
