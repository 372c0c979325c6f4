/*
 * Has the host install a release and then follows it across the restart. Two sources are polled in
 * turn: the outcome kept in the data folder, which can be read while the host is down, and the
 * host's status, which tells of waiting or cancellation. The outcome text read before the request
 * is what separates this update's result from an older one, so that order has to stay.
 */
#include <CLI/CLI.hpp>
#include <ostream>

#include "base/runtime.h"
#include "remote/host/host_client.h"
#include "remote/host/host_update.h"

namespace pelko::host {
namespace {

namespace control = wire::control;
namespace phase = wire::phase;

/// Work may keep the update waiting for a while; the host goes on with it after this in any case.
constexpr auto follow_patience = 2h;

/// The outcome that `apply-update` left, once it is another than `before`.
std::optional<wire::UpdateOutcome> new_outcome(const Path& data_home, const std::string& before) {
    const std::string kept = read_update_result(data_home);
    // An outcome from an earlier update is still in place when this one begins; as long as the
    // text is unchanged, there is no news.
    if (kept.empty() || kept == before) return std::nullopt;
    auto outcome = json::from_text<wire::UpdateOutcome>(kept);
    // Text that cannot be decoded counts as no outcome yet, so the next poll reads it again.
    return outcome ? std::optional(*std::move(outcome)) : std::nullopt;
}

/// Follows the update until the host answers with the new version, or says that it failed.
Result<void> follow_update(Invocation& invocation, const std::string& version,
                           const std::string& outcome_before) {
    Console& console = invocation.console;
    bool told_of_work = false;
    const Instant deadline = steady_now() + follow_patience;
    while (steady_now() < deadline) {
        // The version must match too: an outcome for 1.4.0 does not end the wait for 1.5.0.
        if (const auto outcome = new_outcome(invocation.config.data_home, outcome_before);
            outcome && outcome->to == version) {
            if (!outcome->ok) return fail("{}", outcome->reason);
            console.output << fmt::format("Updated to Pelko {}.\n", version);
            return {};
        }
        // While it restarts, the host does not answer.
        if (const auto status = ask_host_for<wire::HostStatus>(invocation, control::Status{})) {
            // Both pointers point into `status` and are null when it has no update or another
            // phase.
            const auto* waiting =
                status->update ? std::get_if<phase::Waiting>(&status->update->phase) : nullptr;
            const auto* ready =
                status->update ? std::get_if<phase::Ready>(&status->update->phase) : nullptr;
            // The status is polled again and again, but the user hears of the waiting once.
            if (waiting && !told_of_work) {
                console.output << "Work is active on this computer. The update begins once it "
                                  "is done.\n"
                               << std::flush;
                told_of_work = true;
            }
            // Once accepted, the update is being installed or waits; finding the same version
            // merely ready again means that it was called off.
            if (ready && ready->version == version) {
                return fail("The update to Pelko {} was cancelled.", version);
            }
        }
        sleep_for(poll_interval);
    }
    // Only the following ends here. The message sends the user to the status, since the host may
    // still finish the update.
    return fail(
        "The update to Pelko {} has not finished yet. 'pelko --host-cli status' shows how "
        "it goes on.",
        version);
}

Result<void> update(Invocation& invocation, const std::optional<std::string>& asked) {
    // Read before the request: an outcome written soon after it would otherwise be taken for the
    // old one and be ignored.
    const std::string outcome_before = read_update_result(invocation.config.data_home);
    // The host answers with the version it settled on, which `follow_update` needs even when the
    // user named none.
    const auto version = TRY(ask_host_for<std::string>(invocation, control::Update{asked}));
    invocation.console.output << fmt::format("Installing Pelko {}. The host restarts with it.\n",
                                             version)
                              << std::flush;
    return follow_update(invocation, version, outcome_before);
}

}  // namespace

Subcommand update_command() {
    return {.name = "update",
            .summary = "Install the newest release, or the one named, once no work is active",
            .declare = [](CLI::App& command) -> RunSubcommand {
                auto version = std::make_shared<std::string>();
                command.add_option("version", *version, "The release to install");
                return [version](Invocation& invocation) -> Result<void> {
                    // Without an argument the string stays empty, and the missing version asks the
                    // host for the newest release.
                    return update(invocation,
                                  version->empty() ? std::nullopt : std::optional(*version));
                };
            }};
}

}  // namespace pelko::host
