// pelko-lid: keeps this computer awake with its lid closed while Pelko holds a lease. The system
// starts it as root when Pelko connects, and it ends when nobody needs it. It opens a connection
// with {"listening":true}; then each line in, {"hours":4}, is answered by one line out,
// {"phase":"ready"}.
//
// It hears the program `pelko` beside it, from the process that connected and no other, and only
// what that process sent once it was seen running Pelko. It gives the lease only to the user at the
// unlocked screen. That last check is the one that holds against other users: anyone may run Pelko,
// even with a connection to this daemon for its output.

#include <unistd.h>

#include <map>

#include "base/channel.h"
#include "base/log.h"
#include "base/stop_signals.h"
#include "base/utility.h"
#include "lid/keeper/keeper.h"
#include "platform/lid.h"
#include "platform/peer.h"
#include "platform/running_program.h"

namespace pelko::lid {
namespace {

constexpr auto tick_period = 1s;
constexpr auto wait_for_first_client = 15s;
/// Accepting fails again at once for as long as the daemon has no descriptor to spare.
constexpr auto accept_retry_pause = 100ms;
constexpr size_t longest_message_bytes = 1024;
/// Pelko holds one connection. A second copy of it, which is told "busy", and one that starts again
/// before its old connection is closed may hold one more each for a moment. More from one user
/// would only cost the daemon a task and a descriptor apiece.
constexpr size_t connections_per_user = 4;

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
            if (!connection) {
                sleep_for(accept_retry_pause);
                continue;
            }
            // A refused peer is closed at once and costs the others no wait; and while peers keep
            // coming, the clients' own tasks still get their turns.
            yield_now();
            auto peer = platform::PeerProcess::of(*connection);
            if (!peer || !has_room_for(peer->user()) || !peer->runs_program(application_) ||
                !platform::name_senders(*connection)) {
                continue;
            }
            ++connections_of_[peer->user()];
            ++peers_;
            tasks.spawn("client", [this, client = Client{id, peer->user()}, peer = *std::move(peer),
                                   stream = *std::move(connection)]() mutable {
                serve(client, peer, stream);
            });
        }
    }

    bool has_room_for(uid_t user) const {
        const auto held = connections_of_.find(user);
        return held == connections_of_.end() || held->second < connections_per_user;
    }

    void serve(Client client, const platform::PeerProcess& peer, Stream& stream) {
        // The process was seen running Pelko when it was accepted. What it sent before then may
        // have been sent by another program, so it is asked for its lines only now.
        if (!platform::has_unread(stream) && stream.write_line(platform::lid_greeting)) {
            std::string unread;
            while (const auto line = read_line_of(peer, stream, unread)) {
                const auto phase = keeper_.renew(client, json::parse(*line).value_or(nullptr));
                if (!stream.write_line(json::to_text(json::Object{{"phase", phase}}))) break;
            }
        }
        if (--connections_of_[client.user] == 0) connections_of_.erase(client.user);
        --peers_;
        keeper_.disconnect(client);
        end_if_idle();
    }

    /// The next line that the process which connected wrote itself while it ran Pelko. Nothing at
    /// the end of input, for a line too long, and once any other process has written: one that
    /// inherited the connection or was handed it, while the first one went on to run Pelko.
    std::optional<std::string> read_line_of(const platform::PeerProcess& peer, Stream& stream,
                                            std::string& unread) {
        size_t searched = 0;
        while (true) {
            if (const size_t end = unread.find('\n', searched); end != std::string::npos) {
                std::string line = unread.substr(0, end);
                unread.erase(0, end + 1);
                if (!peer.runs_program(application_)) return std::nullopt;
                return line;
            }
            if (unread.size() > longest_message_bytes) return std::nullopt;
            searched = unread.size();
            const auto sent = platform::receive_from_sender(stream);
            if (!sent || sent->bytes.empty()) return std::nullopt;
            if (sent->sender != peer.pid() || !peer.is_alive()) return std::nullopt;
            unread += sent->bytes;
        }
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
    std::map<uid_t, size_t> connections_of_;
    Signal ended_;
};

Result<void> run() {
    if (geteuid() != 0) return fail("it must run as root");
    const Path application = TRY(platform::running_program()).parent_path() / "pelko";
    LocalListener listener = TRY(platform::listen_as_lid_service());
    // Systemd's socket names them from the start; a connection made before this is named when it
    // is accepted, and what it sent before is not heard.
    TRY(platform::name_senders(listener));
    Daemon daemon(std::move(listener), application);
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
