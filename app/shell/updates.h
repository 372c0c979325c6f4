#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/paths.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/desktop.h"

namespace pelko::shell {

/// The alternatives of `UpdatePhase`.
namespace update_phase {

struct Idle {
    bool operator==(const Idle&) const = default;
};
/// A check, and for one that the user asked for its question, is under way.
struct Checking {
    /// What was available when the check began.
    std::optional<std::string> previous;
    bool operator==(const Checking&) const = default;
};
struct Available {
    std::string version;
    bool operator==(const Available&) const = default;
};
/// The user confirmed it: it is downloaded and installed, and then Pelko restarts.
struct Installing {
    std::string version;
    bool operator==(const Installing&) const = default;
};

}  // namespace update_phase

using UpdatePhase = std::variant<update_phase::Idle, update_phase::Checking,
                                 update_phase::Available, update_phase::Installing>;

/// The tray's entry for the phase: its text, and whether it can be chosen.
struct UpdateEntry {
    std::string text;
    bool enabled = false;
    bool operator==(const UpdateEntry&) const = default;
};
UpdateEntry update_entry(const UpdatePhase& phase);

/// Where new versions come from. Its calls wait for the network, and may take minutes.
class Updater {
public:
    virtual ~Updater() = default;
    /// The newer version that is offered, if there is one.
    virtual Result<std::optional<std::string>> check() = 0;
    /// Fetches, verifies and installs that version in place of this one.
    virtual Result<void> install(const std::string& version) = 0;
    /// The program that starts the installed version.
    virtual Path installed_program() const = 0;
};

/// The updater of a copy that Pelko's installer manages in the user's home: it asks the release
/// manifest at the update address, and lets the installer fetch, verify and activate the release.
/// Null when this build has no update address or key, or this copy is not the installer's.
std::unique_ptr<Updater> installer_updater(const Path& user_home);

/// What the shell does for an update.
struct UpdateShell {
    platform::Desktop& desktop;
    /// Builds the tray's menu again, from any thread.
    std::function<void()> refresh_tray;
    /// Ends the application, which then starts again from that program.
    std::function<void(const Path& program)> restart;
};

/// Keeps this copy up to date: a check 45 seconds after start and about once a day, silent but for
/// the tray's entry, and on the user's request one that asks before it installs. Any thread may
/// call it.
class Updates {
public:
    /// `updater` is null where updates cannot be had.
    Updates(UpdateShell shell, std::unique_ptr<Updater> updater);
    ~Updates();

    /// Starts a check unless one or an installation runs, or this copy cannot be updated.
    void check(bool manual);
    /// The timer of the automatic checks, where this copy can be updated.
    void start_timer();

    UpdatePhase phase() const;
    /// For the tray, which runs its action on the event loop. None where this copy cannot update
    /// itself: what installed it updates it.
    std::optional<platform::MenuEntry> menu_entry();

private:
    void set_phase(UpdatePhase phase);
    void run_flow(bool manual);
    void tell(std::string title, std::string message) const;
    void fail(bool manual);

    UpdateShell shell_;
    std::unique_ptr<Updater> updater_;
    mutable std::mutex mutex_;
    UpdatePhase phase_;
    TaskGroup tasks_;
};

}  // namespace pelko::shell
