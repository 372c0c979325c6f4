#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hook/agent.h"
#include "hook/processes.h"
#include "hook/system.h"

namespace pelko::hook {

using UnixNanos = unsigned __int128;

/// The wall clock; 0 before the epoch.
UnixNanos unix_nanos_now();

/// Of two waiting hooks, the greater is the newer.
struct Waiter {
    UnixNanos started = 0;
    Pid pid = 0;
    auto operator<=>(const Waiter&) const = default;
};

/// Of the hooks that wait for one session, only the newest goes on. Each names itself in the
/// session's file, and one that finds a newer name there gives up. A hook whose file cannot be
/// written, or whose data folder is not the user's alone, waits all the same.
class WaiterFile {
public:
    /// Names `waiter` in the file, unless a newer hook is named there.
    WaiterFile(const std::string& data_dir, Agent agent, std::string_view session_id,
               Waiter waiter);
    WaiterFile(const WaiterFile&) = delete;
    /// Removes the file if it still names this hook.
    ~WaiterFile();

    /// Whether a newer hook waits. Takes the file back from an older one, but leaves alone a file
    /// that is missing or unreadable.
    bool is_superseded() const;

private:
    enum class Start { Named, Superseded, Unwritable };

    std::string content() const;
    std::optional<std::string> read_text() const;
    std::optional<Waiter> read() const;
    bool write() const;
    bool is_newer(const Waiter& other) const;

    Waiter waiter_;
    File folder_;
    std::string name_;
    Start start_ = Start::Unwritable;
};

}  // namespace pelko::hook
