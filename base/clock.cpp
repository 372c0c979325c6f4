#include "base/clock.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace pelko {
namespace {

/// A replaced clock may jump at any moment, so waits keep looking at it.
constexpr Duration replaced_clock_glance = 5ms;

std::atomic<const Clock*> replacement = nullptr;
std::mutex replacement_mutex;

/// The lock keeps a clock from being destroyed while another thread reads it.
template <class Time>
std::optional<Time> read_replacement(Time (Clock::*reading)() const) {
    if (!replacement) return std::nullopt;
    std::lock_guard lock(replacement_mutex);
    const Clock* clock = replacement;
    return clock ? std::optional((clock->*reading)()) : std::nullopt;
}

}  // namespace

Timestamp wall_now() {
    return read_replacement(&Clock::wall).value_or(std::chrono::system_clock::now());
}

Instant steady_now() {
    return read_replacement(&Clock::steady).value_or(std::chrono::steady_clock::now());
}

void replace_clock(const Clock* clock) {
    std::lock_guard lock(replacement_mutex);
    replacement = clock;
}

Duration real_time_until(Instant deadline) {
    const Instant now = steady_now();
    const Duration left = deadline > now ? deadline - now : 0ns;
    return replacement ? std::min(left, replaced_clock_glance) : left;
}

}  // namespace pelko
