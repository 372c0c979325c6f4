// pelko-lid: keeps this computer awake with its lid closed while Pelko holds a lease. The system
// starts it as root when Pelko connects, and it ends when nobody needs it. Its door, and whom it
// lets in, are in lid/keeper/daemon.h.

#include <unistd.h>

#include "base/log.h"
#include "base/runtime.h"
#include "base/stop_signals.h"
#include "lid/keeper/daemon.h"
#include "platform/lid.h"
#include "platform/running_program.h"

namespace pelko::lid {
namespace {

Result<void> run() {
    if (geteuid() != 0) return fail("it must run as root");
    const Path application = TRY(platform::running_program()).parent_path() / "pelko";
    LocalListener listener = TRY(platform::listen_as_lid_service());
    // Systemd's socket names them from the start; a connection made before this is named when it
    // is accepted, and what it sent before is not heard.
    TRY(platform::name_senders(listener));
    const auto power = platform::system_lid_power();
    Daemon daemon(std::move(listener), application, *power, platform::lid_marker_path());

    StopSignals signals;
    TaskGroup watching;
    watching.spawn("signals", [&] {
        signals.wait();
        daemon.stop();
    });
    if (!daemon.run()) return fail("normal sleep could not be restored");
    return {};
}

}  // namespace
}  // namespace pelko::lid

int main() {
    const auto outcome = pelko::lid::run();
    if (!outcome) pelko::log_line("pelko-lid: {}", outcome.error());
    return outcome ? EXIT_SUCCESS : EXIT_FAILURE;
}
