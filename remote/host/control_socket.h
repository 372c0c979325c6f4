#pragma once

#include <functional>

#include "base/channel.h"
#include "base/json/value.h"
#include "base/local_socket.h"
#include "remote/wire/control.h"

/// The socket `control` in the data folder, by which the command line asks the running host. A
/// connection carries one request line, `"Status"` or `{"PollJoin":"ABCD1234"}`, and one reply
/// line,
/// `{"ok":…}` or `{"error":"…"}`. Only the host's own user gets an answer.
namespace pelko::host {

Path control_socket_path(const Path& data_home);

/// Asks the host that runs on the data folder, and gives the value of its reply or its error. A
/// stop that the host carries out returns only once the host has ended.
Result<json::Value> send_control_request(const Path& data_home,
                                         const wire::ControlRequest& request);

using ControlHandler = std::function<Result<json::Value>(const wire::ControlRequest& request)>;

class ControlServer {
public:
    /// Takes the place of a socket that an earlier host left behind, which the account lock shows
    /// to be dead.
    static Result<ControlServer> open(const Path& data_home);
    ControlServer(ControlServer&&) = default;
    /// Removes the socket's file.
    ~ControlServer();

    /// Answers connections side by side, and returns after a stop that the handler carried out,
    /// with the socket closed and its file gone; any other request still under way is cancelled.
    /// The handler carries out one request at a time but for those that only ask about the host.
    /// Serves once. Gives the connection that asked for the stop, which the host closes only once
    /// it has ended: its client waits for that. Nothing after a cancellation.
    std::optional<Stream> serve(const ControlHandler& handler);

    /// Binds the socket anew at its path, as `open` does, for a data folder that was made again;
    /// `serve` answers on it from then on. Any thread may call it.
    Result<void> bind_again();

    /// Tells the client that asked for the stop that the host's end failed, before the host closes
    /// its connection.
    static void tell_of_failed_end(Stream& stopped_by, const Error& error);

private:
    ControlServer(Path path, LocalListener listener);
    /// True after a stop that the handler carried out.
    bool answer(Stream& connection, const ControlHandler& handler, Semaphore& turn);
    void close();

    Path path_;
    std::optional<LocalListener> listener_;
    /// Sockets bound again, for `serve` to take in turn.
    Channel<LocalListener> rebound_;
};

}  // namespace pelko::host
