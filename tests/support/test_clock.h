#pragma once

#include <atomic>

#include "base/clock.h"

namespace pelko::test {

/// Replaces the process's clock while it lives. Make it before whatever waits on it.
class TestClock : private Clock {
public:
    enum class Pace {
        Running,  ///< Goes on by itself, so that short pauses and time limits still pass.
        Frozen,   ///< Moves only when it is told to.
    };

    explicit TestClock(Pace pace = Pace::Running);
    ~TestClock() override;

    /// Time passes. Waits that fall due end shortly after, on their own threads.
    void advance(Duration duration);
    /// The wall clock jumps and monotonic time does not, as when the computer has slept.
    void set_wall(Timestamp time);

private:
    Timestamp wall() const override;
    Instant steady() const override;

    const Pace pace_;
    const Instant start_;
    std::atomic<Duration> skipped_{};
    std::atomic<Timestamp> wall_at_start_;
};

}  // namespace pelko::test
