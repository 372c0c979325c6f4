/*
 * `decide` moves a session on by one step. An idle one is armed, then started; an active one ends
 * once a condition fails, the lid opens again or time runs out. What a later step needs is kept in
 * the `Session`.
 */
#include "lid/keeper/session.h"

#include <utility>

namespace pelko::lid {
namespace {

constexpr auto time_to_close_lid = 90s;

bool all_hold(const Conditions& conditions, Lease lease) {
    return lease.valid && platform::valid_hours(lease.hours) && conditions.on_power &&
           conditions.cool && conditions.clamshell_known;
}

Decision decide_idle(Session& session, const Conditions& conditions, Lease lease, Instant now) {
    const bool ready = all_hold(conditions, lease) && !conditions.lid_closed;
    // Locking disarms, so `Start` is given once: if the caller leaves `active` unset, the screen
    // must be unlocked again first.
    const bool was_armed =
        std::exchange(session.armed, ready && conditions.console == ConsoleState::Unlocked);
    if (!was_armed || !ready || conditions.console != ConsoleState::Locked) return Decision::Stay;
    session.started_at = now;
    return Decision::Start;
}

bool is_over(const Session& session, const Conditions& conditions, Lease lease, Instant now) {
    const Duration lasted = now - session.started_at;
    if (!all_hold(conditions, lease) || conditions.console != ConsoleState::Locked) return true;
    if (lease.hours != 0 && lasted >= std::chrono::hours(lease.hours)) return true;
    return session.lid_was_closed ? !conditions.lid_closed : lasted >= time_to_close_lid;
}

}  // namespace

Decision decide(Session& session, const Conditions& conditions, Lease lease, Instant now) {
    if (!session.active) return decide_idle(session, conditions, lease, now);
    if (is_over(session, conditions, lease, now)) {
        session = {};
        return Decision::End;
    }
    // Set after the check, so a lid first seen closed at 90 seconds is too late.
    session.lid_was_closed |= conditions.lid_closed;
    return Decision::Stay;
}

bool should_sleep_after_restore(const Conditions& conditions) {
    // An unknown console counts as locked here.
    return conditions.clamshell_known && conditions.lid_closed && !conditions.lid_no_sleep &&
           conditions.console != ConsoleState::Unlocked;
}

}  // namespace pelko::lid
