/*
 * Requests raise one signal, and next_result turns them into reports, returning only for a changed
 * payload or for newcomers.
 */
#include "remote/bridge/coalesced_job.h"

namespace pelko::bridge {
namespace {

constexpr auto gathering_time = 200ms;

}  // namespace

void CoalescedJob::schedule(Depth depth) {
    quick_ |= depth == Depth::Quick;
    wanted_.raise();
}

void CoalescedJob::schedule_for(std::string phone) {
    newcomers_.insert(std::move(phone));
    // A phone that comes 150 ms after the first, while the report is being made, still joins it
    // but does not put it off further.
    if (!running_) not_before_ = steady_now() + gathering_time;
    schedule(Depth::Quick);
}

CoalescedJob::Report CoalescedJob::next_result() {
    while (true) {
        wanted_.wait();
        running_ = true;
        const Depth depth = std::exchange(quick_, false) ? Depth::Quick : Depth::Full;
        wire::Payload payload = run_blocking([&] { return compute_(depth); });
        sleep_until(not_before_);
        running_ = false;

        IdSet newcomers = std::exchange(newcomers_, {});
        if (last_ != payload) return {last_.emplace(std::move(payload))};
        if (!newcomers.empty()) return {std::move(payload), std::move(newcomers)};
    }
}

}  // namespace pelko::bridge
