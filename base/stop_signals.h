#pragma once

#include <array>
#include <csignal>

#include "base/stream.h"

namespace pelko {

/// Those that end Pelko in order: a logout or `kill`, Ctrl+C, and a terminal that closes.
inline constexpr std::array stopping_signals{SIGTERM, SIGINT, SIGHUP};

/// Whether the signal is a hang-up that the program ignores, as it does when started by `nohup`:
/// it is then to outlive its terminal, as the user asked. Asked before the program handles it.
bool is_kept_past_hang_up(int signal);

/// Catches the stopping signals while it lives, so that the program can end in order; a hang-up
/// that the program ignored as it made this one stays ignored. One at a time.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    ~StopSignals();

    /// Waits for one of them; also one that came before the call counts.
    void wait();
    /// Whether one came since the last of these was made, without waiting; safe on any thread, also
    /// once that one has gone.
    static bool received();

private:
    Stream received_;
    Descriptor sender_;
    /// What each of `stopping_signals` did before, to be done again once this one goes.
    std::array<struct sigaction, stopping_signals.size()> before_{};
};

}  // namespace pelko
