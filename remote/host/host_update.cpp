/*
 * Finds, offers and installs new releases of the host by way of the installer's script. Inside the
 * host, one task looks for releases and records them in the update watch, while another waits for
 * an accepted version and for the host's work to end. The installing itself runs in a separate
 * process, started with "apply-update", because the host has to stop on the way. That process
 * stops the host, installs, checks that the new version answers, and otherwise rolls back; the
 * outcome goes to a file and to the host.
 */
#include "remote/host/host_update.h"

#include <fcntl.h>

#include "base/data_file.h"
#include "base/distribution.h"
#include "base/files.h"
#include "base/held_folder.h"
#include "base/json/codec.h"
#include "base/log.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/service/data_folder.h"
#include "platform/user_service.h"
#include "remote/host/active_work.h"
#include "remote/host/host_client.h"
#include "remote/host/setup.h"

namespace pelko::host {
namespace {

namespace control = wire::control;

// Bounds each run of the installer, be it to prepare, update or roll back.
constexpr auto installer_patience = 360s;
constexpr auto first_offer_delay = 45s;
constexpr auto offer_interval = 24h;
/// The reason of an update whose new copy did not answer, so that the old one took over again.
constexpr std::string_view rolled_back_text = "Update rolled back after failing the startup check";

Path installer_root(const Path& user_home) {
    return user_home / ".local/share/pelko";
}

Path installed_program(const Path& user_home) {
    return installer_root(user_home) / "app/bin/pelko";
}

/// What the installer printed on success, or the sentence behind its "Pelko: ".
Result<std::string> run_installer(const Path& installer, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), installer.string());
    const auto output = TRY(run_program({.program = "/bin/sh",
                                         .arguments = std::move(arguments),
                                         .output = Stdio::Pipe,
                                         .errors = Stdio::Pipe},
                                        {.timeout = installer_patience}));
    if (output.status.succeeded()) return output.output;
    // An error output of "Pelko: No space left" gives "No space left"; without that prefix the
    // exit status is described instead.
    const auto said = text::strip_prefix(text::trim(output.errors), "Pelko: ");
    return fail("{}", said ? *said : "The installer failed: " + output.status.describe());
}

/// The running host's version, or nothing when no host answers.
std::optional<std::string> host_version(const Invocation& invocation) {
    const auto status = ask_host(invocation, control::Status{});
    if (!status) return std::nullopt;
    // A reply without a version gives an empty text, not nothing, so such a host still counts as
    // running.
    return std::string((*status)["version"].as_string().value_or(""));
}

/// Asks the host to end for the update. False when it has work to finish first.
Result<bool> stop_host(const Invocation& invocation, const std::string& version,
                       const UpdateTimings& timings) {
    const json::Value answer = TRY(ask_host(invocation, control::StopForUpdate{version}));
    // Anything but a plain true means that the host goes on running, and the caller must not
    // install.
    if (!answer.is_true()) return false;
    const Instant ended = steady_now() + timings.stop_patience;
    // The agreement to stop isn't taken as the end: the socket is asked until no host answers, or
    // until stop_patience has passed.
    while (host_version(invocation)) {
        if (steady_now() > ended) return fail("The host did not stop for the update.");
        sleep_for(timings.answer_poll);
    }
    return true;
}

// Success means that the start was requested, not that the host answers; starts_with_version looks
// for that.
Result<void> start_host(const Invocation& invocation, bool supervised) {
    if (supervised) {
        return platform::restart_user_service(service_name(invocation.config),
                                              invocation.config.process_path.value_or(""));
    }
    return launch_program({.program = installed_program(invocation.config.user_home),
                           .arguments = {"--host-cli", "serve"}});
}

/// Whether a host that answers with `version` comes up in time.
bool starts_with_version(const Invocation& invocation, const std::string& version, bool supervised,
                         const UpdateTimings& timings) {
    if (!start_host(invocation, supervised)) return false;
    const Instant deadline = steady_now() + timings.start_patience;
    while (steady_now() < deadline) {
        // A host that answers with another version doesn't count, and the polling goes on until
        // the deadline.
        if (host_version(invocation) == version) return true;
        sleep_for(timings.answer_poll);
    }
    return false;
}

void keep_outcome(const Invocation& invocation, const wire::UpdateOutcome& outcome) {
    // The host is told in any case; the file is for a command line that follows the update.
    if (const auto kept = write_update_result(invocation.config.data_home, outcome); !kept) {
        log_line("pelko: could not keep how the update ended: {}", kept.error());
    }
    (void)ask_host(invocation, control::UpdateResult{outcome});
}

}  // namespace

Path update_result_path(const Path& data_home) {
    return data_home / "update-result.json";
}

// Replaces the file through the held folder, with mode 0600, so that only its owner may read or
// write it.
Result<void> write_update_result(const Path& data_home, const wire::UpdateOutcome& outcome) {
    HeldFolder folder(data_home, TRY(service::secure_data_folder(data_home)));
    return folder.replace(update_result_path(data_home), json::to_text(outcome), 0600);
}

// Gives an empty text for whatever goes wrong, be it the folder, the opening or the reading, so a
// caller can't tell a missing result from an unreadable one.
std::string read_update_result(const Path& data_home) {
    auto folder = service::secure_data_folder(data_home);
    if (!folder) return {};
    HeldFolder held(data_home, *std::move(folder));
    // O_NOFOLLOW refuses a symbolic link in the file's place, and O_NONBLOCK keeps the opening
    // from hanging on a named pipe.
    const auto file = held.open(update_result_path(data_home), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    return file ? read_data_bytes(*file).value_or("") : "";
}

Result<Path> managed_installer(const Path& user_home) {
    const Path root = installer_root(user_home);
    // Both the script and the marker must be there; a script alone doesn't make the copy a managed
    // one.
    if (!files::is_file(root / "install.sh") || !files::exists(root / ".managed-v1")) {
        return fail("This copy is not managed by the Pelko installer.");
    }
    return root / "install.sh";
}

Result<std::optional<std::string>> prepare_host_update(const Path& user_home) {
    const Path installer = TRY(managed_installer(user_home));
    const std::string said = TRY(run_installer(installer, {"--prepare"}));
    // It names the release that it prepared, or had prepared; nothing when this one is the newest.
    const auto version = text::strip_prefix(text::trim(said), "Release ");
    // "Release 1.4.0" gives "1.4.0"; output without that prefix is a success with no version, not
    // an error.
    if (!version) return std::optional<std::string>();
    return std::optional(std::string(*version));
}

// Returns once the program is launched. How the update ends arrives later, through the result file
// or an UpdateResult request.
Result<void> start_host_update(const Path& user_home, const std::string& version) {
    TRY(managed_installer(user_home));
    return launch_program({.program = installed_program(user_home),
                           .arguments = {"--host-cli", "apply-update", version}});
}

Result<void> offer_host_update(bridge::HostUpdateWatch& watch, const Path& user_home) {
    // Runs before the watch is touched, as the installer may take minutes.
    const auto version = TRY(prepare_host_update(user_home));
    watch.update([&](std::optional<wire::HostUpdate>& update) {
        if (!update) update = wire::HostUpdate{.current = std::string(distribution::version)};
        const bool busy = std::holds_alternative<wire::phase::Installing>(update->phase) ||
                          std::holds_alternative<wire::phase::Waiting>(update->phase);
        // A version that is being installed or waits keeps its phase, even if a newer one was just
        // prepared. A failed one is replaced and so can be offered again.
        if (busy) return;
        update->phase = version ? wire::UpdatePhase(wire::phase::Ready{*version})
                                : wire::UpdatePhase(wire::phase::NoUpdate{});
    });
    return {};
}

Result<void> can_update_itself(const Path& user_home) {
    if (distribution::release_url.empty() || distribution::update_key.empty()) {
        return fail(
            "This copy of Pelko cannot update itself: its build has no release address or key.");
    }
    TRY(managed_installer(user_home));
    return {};
}

Result<void> begin_host_update(bridge::HostUpdateWatch& watch, const Path& user_home,
                               const std::string& version) {
    TRY(managed_installer(user_home));
    // Stays false unless the record exists and names this very version, which decides below
    // whether anything is launched.
    bool began = false;
    watch.update([&](std::optional<wire::HostUpdate>& update) {
        if (!update) return;
        // Ready, Failed and Waiting can lead to an install. The other phases give an empty text,
        // so a second call during Installing is turned down.
        const auto offered = std::visit(
            Overloaded{[](const wire::phase::Ready& ready) { return ready.version; },
                       [](const wire::phase::Failed& failed) { return failed.version; },
                       [](const wire::phase::Waiting& waiting) { return waiting.version; },
                       [](const auto&) { return std::string(); }},
            static_cast<const wire::UpdatePhase::variant&>(update->phase));
        if (offered.empty() || offered != version) return;
        // The phase changes in the same update call that checked it, and before the launch, so
        // that a repeated request finds the install already begun.
        update->phase = wire::phase::Installing{version};
        update->working = 0;
        began = true;
    });
    if (!began) return fail("Pelko {} is not ready to install.", version);
    if (auto started = start_host_update(user_home, version); !started) {
        watch.update([&](std::optional<wire::HostUpdate>& update) {
            // Without this the phase would stay at Installing, which offer_host_update leaves
            // alone and begin_host_update refuses.
            if (update) update->phase = wire::phase::Failed{version, started.error().message};
        });
        return started;
    }
    return {};
}

// Given a version, it accepts only that one and looks for no release. Without one it first asks
// the installer, which may take minutes, and then takes whatever version the watch holds.
Result<std::string> ask_for_host_update(bridge::HostUpdateWatch& watch, const Path& user_home,
                                        const std::optional<std::string>& version) {
    TRY(can_update_itself(user_home));
    if (version) {
        const auto update = watch.current();
        const bool waits =
            update && update->phase == wire::UpdatePhase(wire::phase::Waiting{*version});
        // Asking again for the version that waits already is a success and leaves the watch
        // untouched.
        if (!waits && !bridge::change_update(watch, *version, true)) {
            return fail("Pelko {} is not ready to install.", *version);
        }
        return *version;
    }
    TRY(offer_host_update(watch, user_home));
    const auto update = watch.current();
    // The record can be read without a check, because offer_host_update creates it when it is
    // absent.
    const auto newest =
        std::visit(Overloaded{[](const wire::phase::Ready& ready) { return ready.version; },
                              [](const wire::phase::Failed& failed) { return failed.version; },
                              [](const wire::phase::Waiting& waiting) { return waiting.version; },
                              [](const auto&) { return std::string(); }},
                   static_cast<const wire::UpdatePhase::variant&>(update->phase));
    // Must come before the test for an empty version: Installing gives an empty text too, and
    // would be reported as the newest release.
    if (std::holds_alternative<wire::phase::Installing>(update->phase)) {
        return fail("An update is being installed already.");
    }
    if (newest.empty()) return fail("Pelko {} is the newest release.", update->current);
    // An update that waits already is asked for once more, which changes nothing.
    if (!std::holds_alternative<wire::phase::Waiting>(update->phase)) {
        TRY(bridge::change_update(watch, newest, true));
    }
    return newest;
}

namespace {

/// The version that waits to be installed, if any.
std::optional<std::string> waiting_version(const bridge::HostUpdateWatch& watch) {
    const auto update = watch.current();
    const auto* waiting = update ? std::get_if<wire::phase::Waiting>(&update->phase) : nullptr;
    if (!waiting) return std::nullopt;
    return waiting->version;
}

}  // namespace

// Has no exit of its own, so it needs a task to itself. Each round looks at the waiting version
// and the running work, then sleeps until the watch changes or work_poll has passed.
void install_waiting_updates(bridge::Bridge& bridge, const Path& user_home,
                             const UpdateTimings& timings) {
    // Subscribed before the first look, so that a change made between a look and the wait isn't
    // missed.
    auto changes = bridge.host_update.subscribe();
    while (true) {
        if (const auto version = waiting_version(bridge.host_update)) {
            const size_t working = active_work(bridge.core);
            if (working == 0) {
                // Launching a process may block, so it is kept off the thread that runs the tasks.
                const auto began = run_blocking(
                    [&] { return begin_host_update(bridge.host_update, user_home, *version); });
                // The devices and `status` show why, and the update is not tried again by itself.
                if (!began) {
                    bridge.host_update.update([&](std::optional<wire::HostUpdate>& update) {
                        // The phase may have moved on meanwhile, and a failed launch has already
                        // been recorded by begin_host_update; only a version that still waits is
                        // marked here.
                        if (update &&
                            update->phase == wire::UpdatePhase(wire::phase::Waiting{*version})) {
                            update->phase = wire::phase::Failed{*version, began.error().message};
                        }
                    });
                }
            } else {
                bridge.host_update.update([&](std::optional<wire::HostUpdate>& update) {
                    if (update && std::holds_alternative<wire::phase::Waiting>(update->phase)) {
                        // Records how much work the update still waits for; begin_host_update sets
                        // it back to zero.
                        update->working = working;
                    }
                });
            }
        }
        (void)with_timeout(timings.work_poll, [&] { return changes.receive(); });
    }
}

void watch_for_host_updates(bridge::Bridge& bridge, const Path& user_home,
                            const UpdateTimings& timings) {
    // A copy that can't update itself gets neither the record nor the tasks.
    if (!can_update_itself(user_home)) return;
    // The outcome of an update that ended before this host began is told to it.
    bridge.host_update.update([](std::optional<wire::HostUpdate>& update) {
        if (!update) update = wire::HostUpdate{.current = std::string(distribution::version)};
    });
    // The tasks outlast this call, so they copy user_home; the bridge is held by reference and
    // must outlive them.
    bridge.tasks.spawn("host updates", [&bridge, user_home] {
        sleep_for(first_offer_delay);
        while (true) {
            // A release that cannot be had now is looked for again tomorrow.
            (void)run_blocking([&] { return offer_host_update(bridge.host_update, user_home); });
            sleep_for(offer_interval);
        }
    });
    bridge.tasks.spawn("host update installs", [&bridge, user_home, timings] {
        install_waiting_updates(bridge, user_home, timings);
    });
}

// Gives nothing when the host has work to finish, in which case nothing was installed or recorded.
// A failed install or start isn't an error of this call but an outcome with a reason and without
// ok.
Result<std::optional<wire::UpdateOutcome>> apply_host_update(const Invocation& invocation,
                                                             const std::string& version,
                                                             const UpdateTimings& timings) {
    const Path installer = TRY(managed_installer(invocation.config.user_home));
    wire::UpdateOutcome outcome{.from = std::string(distribution::version), .to = version};
    const auto status = ask_host(invocation, control::Status{});
    // Asked before the stop, since afterwards no host is there to tell how it was started. With no
    // host running this is false, and the new copy is launched directly.
    const bool supervised = status && (*status)["supervised"].is_true();
    if (status && !TRY(stop_host(invocation, version, timings))) return std::nullopt;

    if (auto installed = run_installer(installer, {"--update", version}); !installed) {
        outcome.reason = installed.error().message;
        // The installed copy is started again only if a host was running before.
        if (status) (void)start_host(invocation, supervised);
    } else if (!starts_with_version(invocation, version, supervised, timings)) {
        // The old copy is still in place beside the new one, and takes over again.
        outcome.reason = std::string(rolled_back_text);
        // A failed rollback adds to the reason instead of replacing it, and a start is tried in
        // either case.
        if (auto rolled_back = run_installer(installer, {"--rollback"}); !rolled_back) {
            outcome.reason += " Going back failed too: " + rolled_back.error().message;
        }
        (void)start_host(invocation, supervised);
    } else {
        outcome.ok = true;
    }
    // Comes after the last start, because the outcome is also sent to whichever host answers by
    // then.
    keep_outcome(invocation, outcome);
    return outcome;
}

}  // namespace pelko::host
