// pelko-lid: keeps this computer awake with its lid closed while Pelko holds a lease. The system
// starts it as root when Pelko connects, and it ends when nobody needs it. One line in,
// {"hours":4}, is answered by one line out, {"phase":"ready"}.

#include <unistd.h>

#include "base/channel.h"
#include "base/log.h"
#include "base/stop_signals.h"
#include "base/utility.h"
#include "lid/keeper/keeper.h"
#include "platform/peer.h"
#include "platform/running_program.h"

namespace pelko::lid {
namespace {

constexpr auto tick_period = 1s;
constexpr auto wait_for_first_client = 15s;
constexpr auto accept_retry_pause = 100ms;
constexpr size_t longest_message_bytes = 1024;

/// Its tasks take turns on one thread, so they share the keeper without a lock.
class Daemon {
public:
    Daemon(LocalListener listener, Path application)
        : listener_(std::move(listener)), application_(std::move(application)) {}

    /// Until nobody needs it, or a signal stops it. False when sleep could not be restored.
    bool run() {
        StopSignals signals;
        TaskGroup tasks;
        tasks.spawn("clients", [&] { accept_clients(tasks); });
        tasks.spawn("ticks", [&] { keep_ticking(); });
        tasks.spawn("signals", [&] {
            signals.wait();
            ended_.raise();
        });
        ended_.wait();
        tasks.stop();
        return keeper_.wind_down();
    }

private:
    void accept_clients(TaskGroup& tasks) {
        for (uint64_t id = 1;; ++id) {
            auto connection = listener_.accept();
            const auto peer = connection ? platform::peer_of(*connection) : std::nullopt;
            if (!peer || !platform::runs_program(peer->pid, application_)) {
                sleep_for(accept_retry_pause);
                continue;
            }
            ++peers_;
            tasks.spawn("client",
                        [this, client = Client{id, peer->user},
                         stream = *std::move(connection)]() mutable { serve(client, stream); });
        }
    }

    void serve(Client client, Stream& stream) {
        while (const auto line = stream.read_line(longest_message_bytes).value_or(std::nullopt)) {
            const auto phase = keeper_.renew(client, json::parse(*line).value_or(nullptr));
            if (!stream.write_line(json::to_text(json::Object{{"phase", phase}}))) break;
        }
        --peers_;
        keeper_.disconnect(client);
        end_if_idle();
    }

    void keep_ticking() {
        const Instant patient_until = steady_now() + wait_for_first_client;
        while (true) {
            sleep_for(tick_period);
            keeper_.tick();
            if (steady_now() >= patient_until) end_if_idle();
        }
    }

    void end_if_idle() {
        if (peers_ == 0 && keeper_.is_idle()) ended_.raise();
    }

    LocalListener listener_;
    const Path application_;
    const std::unique_ptr<platform::LidPower> power_ = platform::system_lid_power();
    Keeper keeper_{*power_, platform::lid_marker_path()};
    size_t peers_ = 0;
    Signal ended_;
};

Result<void> run() {
    if (geteuid() != 0) return fail("it must run as root");
    const Path application = TRY(platform::running_program()).parent_path() / "pelko";
    Daemon daemon(TRY(platform::listen_as_lid_service()), application);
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
