#pragma once

#include <optional>
#include <string>

#include "base/time.h"
#include "remote/bridge/bridge.h"
#include "remote/bridge/quick_requests.h"
#include "remote/host/subcommand.h"
#include "remote/wire/host_update.h"

/// The host's own updates, for a copy that Pelko's installer put in the user's home. A release is
/// fetched and verified ahead of time (`prepare_host_update`); once the host's update phase says
/// installing, `start_host_update` hands over to `apply-update`, which runs outside the host: it
/// stops the host, installs the release, starts the host again and checks that it answers with
/// the new version, and goes back to the old one when it does not.
namespace pelko::host {

struct UpdateTimings {
    /// How often a host with an update that waits looks at its work again.
    Duration work_poll = 5s;
    /// How long a stopped host may take to end, and a started one to answer.
    Duration stop_patience = 30s;
    Duration start_patience = 60s;
    Duration answer_poll = 250ms;
};

/// The installer of this user's managed copy. Fails for a copy that it did not put in place.
Result<Path> managed_installer(const Path& user_home);

/// Fetches and verifies the newest release into the installer's prepared releases. Gives its
/// version when it is newer than this one, which is then ready to install.
Result<std::optional<std::string>> prepare_host_update(const Path& user_home);

/// Starts `apply-update` for the version, on its own, for it outlives the host.
Result<void> start_host_update(const Path& user_home, const std::string& version);

/// Prepares the newest release and, when it is newer than this copy, offers it: the update's phase
/// becomes ready with its version, unless an update is under way. For the host's own schedule;
/// it waits for the network and the installer.
Result<void> offer_host_update(bridge::HostUpdateWatch& watch, const Path& user_home);

/// Whether this copy can update itself: its build has a release address and key, and the
/// installer put it in place. Fails with the sentence for the user.
Result<void> can_update_itself(const Path& user_home);

/// While the bridge's tasks run: offers new releases, 45 seconds after start and then every day,
/// and installs the version that waits (`bridge::change_update`) once the core has no
/// active work. Does nothing for a copy that cannot update itself.
void watch_for_host_updates(bridge::Bridge& bridge, const Path& user_home,
                            const UpdateTimings& timings = {});

/// Hands the version that waits over to `apply-update` once the core has no active work, and
/// meanwhile keeps the amount of work in the phase for the other devices. Runs until cancelled.
void install_waiting_updates(bridge::Bridge& bridge, const Path& user_home,
                             const UpdateTimings& timings = {});

/// Installs the offered version, which must be the one that the phase holds: ready, failed or
/// waiting. The phase becomes installing, and `apply-update` takes over; when it cannot start, the
/// phase fails with the reason.
Result<void> begin_host_update(bridge::HostUpdateWatch& watch, const Path& user_home,
                               const std::string& version);

/// What the `update` control request does: asks for the version, or else for the newest release,
/// which it first looks for. Gives the version that is to be installed once no work is active.
/// Waits for the network and the installer.
Result<std::string> ask_for_host_update(bridge::HostUpdateWatch& watch, const Path& user_home,
                                        const std::optional<std::string>& version);

/// `pelko --host-cli apply-update VERSION`: what the outcome was is also kept in
/// `update-result.json` and told to the host that runs afterwards. Nothing when the host has work
/// to finish first: it then waits, and hands over again once it is idle.
Result<std::optional<wire::UpdateOutcome>> apply_host_update(const Invocation& invocation,
                                                             const std::string& version,
                                                             const UpdateTimings& timings = {});

/// Where the outcome of the last update is kept.
Path update_result_path(const Path& data_home);
/// Keeps how an update ended in `update-result.json`, as the start keeps its files: only in a data
/// folder that is the user's alone, and through that very folder once it is checked.
Result<void> write_update_result(const Path& data_home, const wire::UpdateOutcome& outcome);
/// What `update-result.json` holds, read only from a data folder that is the user's alone, and
/// through that very folder; nothing where it is not there or cannot be read.
std::string read_update_result(const Path& data_home);

}  // namespace pelko::host
