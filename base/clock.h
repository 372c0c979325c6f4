#pragma once

#include "base/time.h"

namespace pelko {

/// The only two readings of time that the program takes, so that a test can replace them.
Timestamp wall_now();
Instant steady_now();

inline int64_t now_ms() {
    return unix_ms(wall_now());
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp wall() const = 0;
    virtual Instant steady() const = 0;
};

/// Makes the whole process read this clock, waits included; null brings back the system's.
void replace_clock(const Clock* clock);

/// How long to really wait before looking at the clock again on the way to a deadline.
Duration real_time_until(Instant deadline);

}  // namespace pelko
