#pragma once

#include <memory>

#include "base/descriptor.h"
#include "base/result.h"
#include "core/state/core.h"

namespace pelko::service {

class KeptInFolder;
class KeptDataFolder;

/// A core that listens on its socket and does its periodic work, with the data folder to itself.
class RunningCore {
public:
    /// Shuts down, unless that was done.
    ~RunningCore();

    Core& core() const { return *core_; }

    /// Ends the core's work in order, within a few seconds. Whatever the user typed reaches its
    /// agent or is saved as a notice. The core can still be read afterwards.
    void shut_down();
    /// Whether every change is on disk. After `shut_down`, false means that its last save failed
    /// and what the user did since the last good one is lost.
    bool is_saved() const;
    /// The sentence that tells of such a loss.
    std::string unsaved_text() const;

    /// Has the data folder's keeper put `kept` back whenever it makes the folder again, until
    /// `let_go` (which the caller owes before `kept` goes).
    void also_keep(KeptInFolder& kept);
    void let_go(KeptInFolder& kept);

private:
    friend Result<std::unique_ptr<RunningCore>> core_start_app(CoreConfig config, Descriptor lock,
                                                               const StopAsked& stop_asked);
    RunningCore(std::unique_ptr<KeptDataFolder> folder, std::unique_ptr<Core> core);

    std::unique_ptr<KeptDataFolder> folder_;
    std::unique_ptr<Core> core_;
    TaskGroup loops_;
};

/// Starts the core under its `account_lock`, for the desktop application and the headless host
/// alike. It blocks while files are read. After an error, no data file has been written, but where
/// a stop was asked: the start then ends between its steps, or between chats as it catches up, and
/// what it had done by then is shut down in order and saved, with `start_stopped_text`.
Result<std::unique_ptr<RunningCore>> core_start_app(CoreConfig config, Descriptor lock,
                                                    const StopAsked& stop_asked = {});

}  // namespace pelko::service
