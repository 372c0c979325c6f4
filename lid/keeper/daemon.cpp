#include "lid/keeper/daemon.h"

#include "base/runtime.h"
#include "base/utility.h"
#include "platform/lid.h"

namespace pelko::lid {
namespace {

constexpr auto tick_period = 1s;
constexpr auto wait_for_first_client = 15s;
/// Accepting fails again at once for as long as the daemon has no descriptor to spare.
constexpr auto accept_retry_pause = 100ms;
constexpr size_t longest_message_bytes = 1024;
/// Pelko holds one connection. A second copy of it, which is told "busy", and one that starts again
/// before its old connection is closed may hold one more each for a moment. More from one user
/// would only cost the daemon a task and two descriptors apiece.
constexpr size_t connections_per_user = 4;
/// Whoever sits at the seats, together. Far below the daemon's 1,024 descriptors, two apiece.
constexpr size_t connections_in_all = 16;
/// Every line costs readings of the system, which wait on it. Pelko sends one in every 10 s.
constexpr auto line_spacing = 250ms;
/// Pelko's lines come 10 s apart, and it gives up on an answer after 10 s more.
constexpr auto longest_silence = 60s;
/// However often people connect, the seats are asked for their users at most this often.
constexpr auto console_reading_age = 1s;
constexpr uid_t root = 0;

}  // namespace

Daemon::Daemon(LocalListener listener, Path application, platform::LidPower& power, Path marker)
    : listener_(std::move(listener)),
      application_(std::move(application)),
      power_(power),
      keeper_(power, std::move(marker)) {}

bool Daemon::run() {
    TaskGroup tasks;
    tasks.spawn("clients", [&] { accept_clients(tasks); });
    tasks.spawn("ticks", [&] { keep_ticking(); });
    ended_.wait();
    tasks.stop();
    return keeper_.wind_down();
}

void Daemon::accept_clients(TaskGroup& tasks) {
    for (uint64_t id = 1;; ++id) {
        auto connection = listener_.accept();
        if (!connection) {
            sleep_for(accept_retry_pause);
            continue;
        }
        // A refused peer is closed at once and costs the others no wait; and while peers keep
        // coming, the clients' own tasks still get their turns.
        yield_now();
        admit(tasks, id, *std::move(connection));
    }
}

void Daemon::admit(TaskGroup& tasks, uint64_t id, Stream connection) {
    // The user as the kernel took it down at the connection, mapped out of any user namespace:
    // no process can name another user there.
    const auto peer = platform::peer_of(connection);
    if (!peer) return;
    if (!is_at_console(peer->user)) {
        // Its only answer: the socket is new, so the line fits without a wait.
        (void)connection.write_line(platform::lid_refusal);
        return;
    }
    if (!has_room_for(peer->user)) return;
    if (clients_.size() >= connections_in_all) {
        // Those who hold the places may have left the seats since they were read, as with a switch
        // of users a moment ago: read them again, as soon as their pace allows, before this one
        // is turned away.
        sleep_until(*console_read_at_ + console_reading_age);
        if (!is_at_console(peer->user) || clients_.size() >= connections_in_all ||
            !has_room_for(peer->user)) {
            return;
        }
    }
    auto process = platform::PeerProcess::of(connection);
    if (!process || !process->is_in_our_pid_namespace() || !process->runs_program(application_) ||
        !platform::name_senders(connection)) {
        return;
    }
    clients_[id] = {.user = peer->user,
                    .task = tasks.spawn("client", [this, client = Client{id, peer->user},
                                                   process = *std::move(process),
                                                   stream = std::move(connection)]() mutable {
                        serve(client, process, stream);
                    })};
}

bool Daemon::is_at_console(uid_t user) {
    // The superuser never holds the lease.
    if (user == root) return false;
    if (!console_read_at_ || steady_now() >= *console_read_at_ + console_reading_age) {
        // On a worker, so that the clients and the ticks go on meanwhile.
        auto users = run_blocking([&] { return power_.console_users(); });
        console_read_at_ = steady_now();
        // A seat list that cannot be read says nothing of who left: the last one stands, and
        // the lease holder keeps its connection.
        if (users) {
            console_users_ = *std::move(users);
            close_unseated();
        }
    }
    return contains(console_users_, user);
}

void Daemon::close_unseated() {
    for (auto held = clients_.begin(); held != clients_.end();) {
        const auto& [id, admitted] = *held;
        if (contains(console_users_, admitted.user)) {
            ++held;
            continue;
        }
        // Its task ends at its wait, and the connection with it; its place is free at once.
        admitted.task.cancel();
        const Client client{id, admitted.user};
        held = clients_.erase(held);
        keeper_.disconnect(client);
    }
}

bool Daemon::has_room_for(uid_t user) const {
    return std::ranges::count(clients_, user, [](const auto& held) { return held.second.user; }) <
           ptrdiff_t(connections_per_user);
}

void Daemon::serve(Client client, const platform::PeerProcess& peer, Stream& stream) {
    // The process was seen running Pelko when it was accepted. What it sent before then may
    // have been sent by another program, so it is asked for its lines only now.
    if (!platform::has_unread(stream) && stream.write_line(platform::lid_greeting)) {
        std::string unread;
        Instant answered_at;
        while (true) {
            // Waiting for the line, not after the answer, sees at once a connection that ends:
            // a Pelko that quits and starts again finds the lease free.
            const auto line = with_timeout(longest_silence, [&] {
                                  return read_line_of(peer, stream, unread);
                              }).value_or(std::nullopt);
            if (!line) break;
            // The others, the ticks among them, have their turns before this one is heard again.
            sleep_until(answered_at + line_spacing);
            const auto phase = keeper_.renew(client, json::parse(*line).value_or(nullptr));
            if (!stream.write_line(json::to_text(json::Object{{"phase", phase}}))) break;
            answered_at = steady_now();
        }
    }
    forget(client);
}

void Daemon::forget(Client client) {
    // Unless a reading of the seats has closed it already.
    if (clients_.erase(client.id) == 0) return;
    keeper_.disconnect(client);
    end_if_idle();
}

/// The next line that the process which connected wrote itself while it ran Pelko. Nothing at
/// the end of input, for a line too long, and once any other process has written: one that
/// inherited the connection or was handed it, while the first one went on to run Pelko.
std::optional<std::string> Daemon::read_line_of(const platform::PeerProcess& peer, Stream& stream,
                                                std::string& unread) {
    size_t searched = 0;
    while (true) {
        if (const size_t end = unread.find('\n', searched); end != std::string::npos) {
            if (end > longest_message_bytes) return std::nullopt;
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

void Daemon::keep_ticking() {
    const Instant patient_until = steady_now() + wait_for_first_client;
    while (true) {
        sleep_for(tick_period);
        keeper_.tick();
        if (steady_now() >= patient_until) end_if_idle();
    }
}

void Daemon::end_if_idle() {
    if (clients_.empty() && keeper_.is_idle()) ended_.raise();
}

}  // namespace pelko::lid
