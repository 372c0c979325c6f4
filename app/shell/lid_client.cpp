/*
 * Keeps a lease with the lid daemon alive while the feature is on, and answers commands with the
 * state to show. Commands take turns; each reloads the preferences, applies its action and starts
 * or stops a background renewal to match. The renewal connects, sends the hours and stores the
 * daemon's answer as the phase, which later commands read. Quitting takes no turn, and a count of
 * quits keeps a command in hand from starting the renewal again.
 */
#include "app/shell/lid_client.h"

#include "base/data_file.h"
#include "base/log.h"

namespace pelko::shell {
namespace {

using Status = platform::LidServiceStatus;

constexpr int64_t default_hours = 4;
/// The daemon keeps a lease for 30 s, so a renewal in every 10 s outlives a lost answer.
constexpr auto renewal_period = 10s;
constexpr auto answer_limit = 10s;
constexpr size_t longest_answer_bytes = 1024;

bool is_registered(Status status) {
    return status == Status::Enabled || status == Status::RequiresApproval;
}

}  // namespace

LidClient::LidClient(std::unique_ptr<platform::LidService> service, Path preferences_file)
    : service_(std::move(service)), preferences_file_(std::move(preferences_file)) {}

json::Value LidClient::lid_command(LidAction action, int64_t hours) {
    if (action == LidAction::Quit) {
        quit();
        return nullptr;
    }
    const auto turn = turn_.acquire();
    if (!service_ || !service_->has_lid()) return nullptr;
    {
        // Quits up to here are past and do not hold this command back. One that comes later makes
        // the counts differ, which `start_renewal` checks.
        std::lock_guard lock(renewal_mutex_);
        quits_seen_ = quits_;
    }
    const std::string phase =
        service_->status() == Status::Unsupported ? "unsupported" : apply(action, hours);
    // While approval is awaited the renewal already runs, so that alone would claim too much; it
    // is told as not enabled.
    return json::Object{{"phase", phase},
                        {"hours", hours_.load()},
                        {"powered", service_->is_on_power()},
                        {"enabled", is_renewing() && phase != "approval"}};
}

std::string LidClient::apply(LidAction action, int64_t hours) {
    load_preferences();
    // Comes before the check for a missing daemon, so that switching off is saved and ends the
    // renewal even then.
    if (action == LidAction::Disable) {
        enabled_ = false;
        save_preferences();
        stop_renewal();
    }
    if (service_->status() == Status::NotInstalled) return "unavailable";

    if (action == LidAction::Enable) {
        // A failed registration returns before anything is saved, so the stored choice stays as it
        // was.
        if (!register_daemon()) return "registrationFailed";
        enabled_ = true;
        save_preferences();
    } else if (action == LidAction::Limit && platform::valid_hours(hours)) {
        hours_ = hours;
        save_preferences();
    }

    const bool is_approved = service_->status() == Status::Enabled;
    if (!enabled_) {
        stop_renewal();
        return is_approved ? "off" : "setup";
    }
    start_renewal();
    std::lock_guard lock(mutex_);
    if (!is_approved) return "approval";
    // The renewal may take up to 10 s to notice an approval, so its stale "approval" is told as
    // "connecting" once the service says it is enabled.
    return phase_ == "approval" ? "connecting" : phase_;
}

bool LidClient::register_daemon() {
    if (!is_registered(service_->status())) {
        const auto registered = service_->register_daemon();
        // The status decides, not the call's result: an error still counts as success if the
        // daemon is registered afterwards, perhaps awaiting approval.
        if (!registered && !is_registered(service_->status())) {
            log_line("Pelko: lid helper registration failed: {}", registered.error());
            return false;
        }
    }
    if (service_->status() == Status::RequiresApproval) service_->open_approval();
    return true;
}

void LidClient::load_preferences() {
    const auto stored =
        run_blocking([&] { return load_data_file<json::Value>(preferences_file_, json::parse); });
    const auto hours = stored["PelkoLidHours"].as_int();
    // Hours that are missing or out of range fall back to 4, and anything but a plain true leaves
    // the feature off.
    hours_ = hours && platform::valid_hours(*hours) ? *hours : default_hours;
    enabled_ = stored["PelkoLidEnabled"].is_true();
}

void LidClient::save_preferences() {
    const json::Value stored =
        json::Object{{"PelkoLidEnabled", enabled_}, {"PelkoLidHours", hours_.load()}};
    run_blocking([&] { write_file_atomic(preferences_file_, json::to_text(stored)); });
}

void LidClient::quit() {
    // Without waiting for the command in hand, which may wait for the user to type a password:
    // the renewal ends with its connection, and that command starts none again.
    Task renewal;
    {
        std::lock_guard lock(renewal_mutex_);
        // Counted under the lock that `start_renewal` holds while it checks and spawns. Either the
        // renewal has started and its handle is copied here, or the check sees the new count and
        // starts none.
        ++quits_;
        renewal = renewal_;
    }
    renewal.cancel();
    renewal.join();
}

void LidClient::start_renewal() {
    std::lock_guard lock(renewal_mutex_);
    if (quits_ != quits_seen_ || renewal_.is_running()) return;
    // Set before the task exists, so that it cannot overwrite a phase the renewal has set, and no
    // phase of an earlier renewal is told.
    set_phase("connecting");
    renewal_ = tasks_.spawn("lid lease", [this] { keep_renewing(); });
}

void LidClient::stop_renewal() {
    Task renewal;
    {
        std::lock_guard lock(renewal_mutex_);
        // The handle is copied so that the join happens outside the lock; otherwise `quit` would
        // have to wait for it.
        renewal = renewal_;
    }
    renewal.cancel();
    renewal.join();
}

bool LidClient::is_renewing() {
    std::lock_guard lock(renewal_mutex_);
    return renewal_.is_running();
}

void LidClient::keep_renewing() {
    Stream connection;
    while (true) {
        // Taken before the work, so rounds start 10 s apart: an answer after 3 s leaves 7 s of
        // sleep, and one that times out leaves none.
        const Instant next = steady_now() + renewal_period;
        if (service_->status() != Status::Enabled) {
            connection.close();
            set_phase("approval");
        } else {
            const auto phase = with_timeout(answer_limit, [&] {
                                   return renew(connection);
                               }).value_or(fail("no answer"));
            // The next round then connects afresh, and an answer that arrives late cannot be taken
            // for the reply to a newer request.
            if (!phase) connection.close();
            // Only a refusal for lack of permission gives "unlock"; a timeout, a lost connection
            // or an unreadable answer gives "unreachable".
            set_phase(phase ? *phase : phase.error().code == EACCES ? "unlock" : "unreachable");
        }
        sleep_until(next);
    }
}

Result<std::string> LidClient::renew(Stream& connection) {
    if (!connection.is_open()) connection = TRY(service_->connect());
    // The hours are read anew for each renewal, so a changed limit reaches the daemon with the
    // next one, without a restart of the task.
    TRY(connection.write_line(json::to_text(json::Object{{"hours", hours_.load()}})));
    const auto line = TRY(connection.read_line(longest_answer_bytes));
    auto phase = TRY(json::parse(line.value_or("")))["phase"].copy_string();
    if (!phase) return fail("the answer has no phase");
    return *std::move(phase);
}

void LidClient::set_phase(std::string phase) {
    // The renewal's thread writes the phase while commands read it, hence a lock of its own, apart
    // from the one for the task handle.
    std::lock_guard lock(mutex_);
    phase_ = std::move(phase);
}

}  // namespace pelko::shell
