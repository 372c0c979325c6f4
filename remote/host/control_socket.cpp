#include "remote/host/control_socket.h"

#include "base/files.h"
#include "base/json/codec.h"
#include "base/runtime.h"
#include "platform/peer.h"

namespace pelko::host {
namespace {

constexpr std::string_view socket_name = "control";
constexpr size_t request_limit = 64 * 1024;
/// A silent client keeps nobody else out, but holds a task and a descriptor until then.
constexpr auto request_patience = 10s;
constexpr auto accept_pause = 100ms;
/// Connections that wait to be accepted. Another user's storm keeps the queue full, and the user's
/// own request waits behind all of it: a short queue keeps that wait short. The command line's
/// requests come one by one, and a connect to a full queue is tried again.
constexpr int connection_queue = 16;
/// Leaving an account or stopping for an update may take the host a while; a hung host not.
constexpr auto reply_patience = 5min;
/// The core's shut-down takes a few seconds at most.
constexpr auto end_patience = 1min;

constexpr std::string_view not_running =
    "The Pelko host is not running. Start it with 'pelko --host-cli serve', or set it up with "
    "'pelko --host-cli setup'.";

std::string reply_line(const Result<json::Value>& reply) {
    if (!reply) return fmt::format(R"({{"error":{}}})", json::quoted(reply.error().message));
    return fmt::format(R"({{"ok":{}}})", json::to_text(*reply));
}

/// A stop that the host carries out: an update that has to wait for the work is answered `false`.
bool stops_host(const wire::ControlRequest& request, const Result<json::Value>& reply) {
    const bool is_stop = std::holds_alternative<wire::control::Stop>(request) ||
                         std::holds_alternative<wire::control::StopForUpdate>(request);
    return is_stop && reply && !(reply->as_bool() == false);
}

Result<json::Value> read_reply(Stream& connection) {
    const auto line = TRY(connection.read_line());
    if (!line) return fail("The Pelko host closed the connection without an answer.");
    const auto reply = json::parse(*line);
    if (!reply) return fail("The Pelko host answered something unreadable: {}", reply.error());
    if (const auto* value = reply->find("ok")) return *value;
    if (const auto error = (*reply)["error"].as_string()) return fail(std::string(*error));
    return fail("The Pelko host answered something unreadable.");
}

/// Returns once the host has closed the connection, which it does for a stop only when it has
/// ended. Whatever else arrives is not part of the reply, but an error tells that the end failed.
Result<void> wait_for_the_end(Stream& connection) {
    Result<void> ended;
    while (true) {
        const auto line = connection.read_line(request_limit);
        if (!line || !*line) return ended;
        const auto said = json::parse(**line);
        if (!said) continue;
        if (const auto error = (*said)["error"].as_string()) ended = fail(std::string(*error));
    }
}

/// Asks about the host, and changes nothing.
bool is_question(const wire::ControlRequest& request) {
    return std::holds_alternative<wire::control::Status>(request) ||
           std::holds_alternative<wire::control::Diagnostics>(request) ||
           std::holds_alternative<wire::control::Health>(request);
}

}  // namespace

Path control_socket_path(const Path& data_home) {
    return data_home / socket_name;
}

Result<json::Value> send_control_request(const Path& data_home,
                                         const wire::ControlRequest& request) {
    auto connection = connect_local(control_socket_path(data_home));
    if (!connection &&
        (connection.error().code == ENOENT || connection.error().code == ECONNREFUSED)) {
        return fail(std::string(not_running));
    }
    if (!connection) return fail("could not reach the Pelko host: {}", connection.error());
    // Their host would hear what this one is asked, and its answers would be taken for this one's.
    TRY(platform::check_listener_is_own_user(*connection, control_socket_path(data_home),
                                             "your Pelko host"));
    TRY(connection->write_line(json::to_text(request)));
    auto reply = with_timeout(reply_patience, [&] { return read_reply(*connection); });
    if (!reply) return fail("The Pelko host did not answer in time.");
    // Until the host has ended, it still writes into the data folder and holds the account.
    if (stops_host(request, *reply)) {
        const auto ended =
            with_timeout(end_patience, [&] { return wait_for_the_end(*connection); });
        if (!ended) return fail("The Pelko host agreed to stop, but has not ended yet.");
        TRY(*ended);
    }
    return *std::move(reply);
}

namespace {

Result<LocalListener> bind_control_socket(const Path& path) {
    if (const auto removed = files::remove(path); !removed && !removed.error().is_not_found()) {
        return fail("could not remove the old control socket {}: {}", path, removed.error());
    }
    auto listener = LocalListener::bind(path, 0600, connection_queue);
    if (!listener) return fail("could not open the control socket {}: {}", path, listener.error());
    return listener;
}

}  // namespace

Result<ControlServer> ControlServer::open(const Path& data_home) {
    const Path path = control_socket_path(data_home);
    auto listener = TRY(bind_control_socket(path));
    return ControlServer(path, std::move(listener));
}

Result<void> ControlServer::bind_again() {
    auto listener = TRY(bind_control_socket(path_));
    if (!rebound_.send(std::move(listener))) return fail("the control socket {} is closed", path_);
    return {};
}

ControlServer::ControlServer(Path path, LocalListener listener)
    : path_(std::move(path)), listener_(std::move(listener)) {}

ControlServer::~ControlServer() {
    close();
}

void ControlServer::close() {
    if (!listener_) return;
    listener_.reset();
    (void)files::remove(path_);
}

std::optional<Stream> ControlServer::serve(const ControlHandler& handler) {
    std::optional<Stream> stopped_by;
    {
        Semaphore turn;
        Signal stopped;
        TaskGroup connections;
        const auto accept = [&] {
            while (true) {
                auto connection = listener_->accept();
                // While connections keep coming, the ones accepted already still get their turns.
                yield_now();
                if (!connection) {
                    // Out of descriptors, say: give the others a moment rather than spin.
                    sleep_for(accept_pause);
                } else if (!platform::is_own_user(*connection)) {
                    // Before anything is read, so that a stranger holds nothing meanwhile.
                    turn_away(connections, *std::move(connection),
                              reply_line(fail("This host answers only its own user.")));
                } else {
                    connections.spawn("control request",
                                      [&, connection = *std::move(connection)]() mutable {
                                          if (!answer(connection, handler, turn)) return;
                                          stopped_by = std::move(connection);
                                          stopped.raise();
                                      });
                }
            }
        };
        connections.spawn("control socket again", [&] {
            Task accepting = connections.spawn("control socket", accept);
            // The socket of a data folder that was made again takes the old one's place.
            while (auto listener = rebound_.receive()) {
                accepting.cancel();
                accepting.join();
                listener_ = *std::move(listener);
                accepting = connections.spawn("control socket", accept);
            }
        });
        stopped.wait();
    }
    // A host that stopped answers no one, also while it shuts down.
    rebound_.close();
    close();
    return stopped_by;
}

void ControlServer::tell_of_failed_end(Stream& stopped_by, const Error& error) {
    (void)stopped_by.write_line(reply_line(std::unexpected(error)));
}

bool ControlServer::answer(Stream& connection, const ControlHandler& handler, Semaphore& turn) {
    const auto line =
        with_timeout(request_patience, [&] { return connection.read_line(request_limit); });
    if (!line || !*line || !**line) return false;
    const auto request = json::from_text<wire::ControlRequest>(***line);
    if (!request) {
        (void)connection.write_line(reply_line(fail("Not a control request: {}", request.error())));
        return false;
    }
    // What changes the host is carried out one request at a time; what asks about it, beside them.
    Semaphore::Permit permit;
    if (!is_question(*request)) permit = turn.acquire();
    const auto reply = handler(*request);
    (void)connection.write_line(reply_line(reply));
    const bool stopped = stops_host(*request, reply);
    // A change that waits for its turn would begin before the host has ended the others: after a
    // stop, the turn stays taken.
    if (stopped) (void)permit.release();
    return stopped;
}

}  // namespace pelko::host
