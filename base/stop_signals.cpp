/*
 * Turns stopping signals into bytes in a pipe, so that a task can wait for them as for any other
 * input. The handler sets a flag and writes to the pipe; `wait` reads the pipe, while `received`
 * looks only at the flag.
 */
#include "base/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace pelko {
namespace {

std::atomic<int> signal_pipe = -1;
std::atomic<bool> signal_received = false;
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

void on_signal(int) {
    // Set before the write, so that whoever the byte wakes finds the flag set.
    signal_received = true;
    // The handler may interrupt code that is about to read errno, and `write` can change it.
    const int interrupted_errno = errno;
    [[maybe_unused]] const auto written = write(signal_pipe, "!", 1);
    errno = interrupted_errno;
}

}  // namespace

bool is_kept_past_hang_up(int signal) {
    struct sigaction current {};
    return signal == SIGHUP && ::sigaction(signal, nullptr, &current) == 0 &&
           current.sa_handler == SIG_IGN;
}

StopSignals::StopSignals() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe for signals");
    }
    received_ = Stream(Descriptor(ends[0]));
    sender_ = Descriptor(ends[1]);
    // The pipe and the flag must be ready before the first handler is installed, as a signal may
    // come at once.
    signal_pipe = sender_.get();
    signal_received = false;
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    for (size_t at = 0; at < stopping_signals.size(); ++at) {
        const int signal = stopping_signals[at];
        ::sigaction(signal, nullptr, &before_[at]);
        if (!is_kept_past_hang_up(signal)) ::sigaction(signal, &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    // Runs before the members go, so the former handling is back before the pipe closes.
    for (size_t at = 0; at < stopping_signals.size(); ++at) {
        ::sigaction(stopping_signals[at], &before_[at], nullptr);
    }
}

void StopSignals::wait() {
    (void)received_.read_some();
}

bool StopSignals::received() {
    return signal_received;
}

}  // namespace pelko
