#pragma once

#include "base/stream.h"

namespace pelko {

/// Catches SIGTERM and SIGINT while it lives, so that the program can end in order. One at a time.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    ~StopSignals();

    /// Waits for one of them; also one that came before the call counts.
    void wait();

private:
    Stream received_;
    Descriptor sender_;
};

}  // namespace pelko
