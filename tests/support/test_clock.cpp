/*
 * Derives both times from a start and the time skipped, so `advance()` moves both and `set_wall()`
 * moves the wall clock alone.
 */
#include "tests/support/test_clock.h"

namespace pelko::test {

TestClock::TestClock(Pace pace) : pace_(pace), start_(steady_now()), wall_at_start_(wall_now()) {
    replace_clock(this);
}

TestClock::~TestClock() {
    replace_clock(nullptr);
}

void TestClock::advance(Duration duration) {
    skipped_ = skipped_.load() + duration;
}

void TestClock::set_wall(Timestamp time) {
    // `wall()` adds the elapsed time again: five seconds in, 12:00:00 is stored as 11:59:55.
    wall_at_start_ = time - (steady() - start_);
}

Timestamp TestClock::wall() const {
    return wall_at_start_.load() + (steady() - start_);
}

Instant TestClock::steady() const {
    return (pace_ == Pace::Running ? std::chrono::steady_clock::now() : start_) + skipped_.load();
}

}  // namespace pelko::test
