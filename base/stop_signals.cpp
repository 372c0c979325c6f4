#include "base/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <system_error>

namespace pelko {
namespace {

std::atomic<int> signal_pipe = -1;

void on_signal(int) {
    const int interrupted_errno = errno;
    [[maybe_unused]] const auto written = write(signal_pipe, "!", 1);
    errno = interrupted_errno;
}

void handle_with(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe for signals");
    }
    received_ = Stream(Descriptor(ends[0]));
    sender_ = Descriptor(ends[1]);
    signal_pipe = sender_.get();
    handle_with(on_signal);
}

StopSignals::~StopSignals() {
    handle_with(SIG_DFL);
}

void StopSignals::wait() {
    (void)received_.read_some();
}

}  // namespace pelko
