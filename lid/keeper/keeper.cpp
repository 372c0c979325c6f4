/*
 * Lends one client at a time a lease under which system sleep may be disabled, and restores sleep
 * when it ends. renew grants and extends the lease, and tick carries out what decide makes of it
 * and of the machine's conditions. A marker file is made before sleep is disabled and removed
 * after it is restored, so that a later start can finish an interrupted job.
 */
#include "lid/keeper/keeper.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/files.h"

namespace pelko::lid {
namespace {

constexpr auto lease_duration = 30s;
constexpr uid_t root = 0;

}  // namespace

Keeper::Keeper(platform::LidPower& power, Path marker) : power_(power), marker_(std::move(marker)) {
    const auto left = files::link_status(marker_);
    if (left && left->kind == files::Kind::File && left->owner == geteuid()) restore();
}

std::string_view Keeper::renew(Client client, const json::Value& message) {
    const auto hours = message["hours"].as_int();
    if (!hours || !platform::valid_hours(*hours)) return "failed";
    // A lapsed lease is cleared first; otherwise its old owner would keep others "busy" until the
    // next tick.
    if (owner_ && steady_now() >= expires_) tick();
    if (const auto refusal = refusal_of(client)) return *refusal;

    if (!owner_) {
        owner_ = client.id;
        user_ = client.user;
        session_ = {};
        issue_.reset();
    }
    hours_ = *hours;
    // A renewal at 100 s holds up to, but not including, 130 s.
    expires_ = steady_now() + lease_duration;
    return phase();
}

std::optional<std::string_view> Keeper::refusal_of(Client client) {
    if (recovering_) return "restore";
    // The owner passes before the checks below: its own active session has sleep disabled, which
    // would look like a conflict.
    if (owner_ == client.id) return std::nullopt;
    if (owner_) return "busy";
    if (client.user == root ||
        power_.read_conditions(client.user).console != ConsoleState::Unlocked) {
        return "unlock";
    }
    if (power_.is_sleep_disabled() != false) return "conflict";
    return std::nullopt;
}

std::string_view Keeper::phase() {
    if (issue_) return *issue_;
    if (!session_.active && power_.is_sleep_disabled() != false) return "conflict";
    if (!power_.read_conditions(user_).cool) return "hot";
    return session_.active ? "active" : "ready";
}

void Keeper::disconnect(Client client) {
    if (owner_ == client.id) owner_.reset();
    if (!owner_) tick();
}

void Keeper::tick() {
    if (recovering_) restore();
    if (recovering_) return;

    const Lease lease{.valid = owner_ && steady_now() < expires_, .hours = hours_};
    if (owner_ || session_.active) {
        const Conditions conditions = power_.read_conditions(user_);
        // Copied before decide can change it, so that the display is put to sleep only on the tick
        // that finds the lid newly closed.
        const bool lid_was_closed = session_.lid_was_closed;
        switch (decide(session_, conditions, lease, steady_now())) {
            case Decision::Start:
                session_.active = acquire();
                break;
            case Decision::End:
                restore();
                break;
            case Decision::Stay:
                if (session_.lid_was_closed && !lid_was_closed && !conditions.lid_no_sleep) {
                    power_.sleep_display_now();
                }
                break;
        }
    }
    if (!lease.valid) {
        owner_.reset();
        issue_.reset();
    }
}

bool Keeper::wind_down() {
    if (session_.active || recovering_) restore();
    return !recovering_;
}

bool Keeper::acquire() {
    if (power_.is_sleep_disabled() != false) {
        issue_ = "conflict";
    } else if (!files::open(marker_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)) {
        issue_ = "failed";
    } else if (!power_.set_sleep_disabled(true)) {
        restore();
        // Set after restore, which may have set an issue of its own.
        issue_ = "failed";
    } else {
        issue_.reset();
    }
    return !issue_;
}

void Keeper::restore() {
    // Set first, so that either early return below leaves it set: renew then answers "restore",
    // and each tick tries again.
    recovering_ = true;
    if (!power_.set_sleep_disabled(false)) return;
    // The marker goes only once sleep is back, and one already missing counts as removed.
    if (const auto removed = files::remove(marker_); !removed && !removed.error().is_not_found())
        return;
    recovering_ = false;
    if (should_sleep_after_restore(power_.read_conditions(root)) && !power_.sleep_now()) {
        issue_ = "sleepFailed";
    }
}

}  // namespace pelko::lid
