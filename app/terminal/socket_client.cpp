#include "app/terminal/socket_client.h"

#include "base/local_socket.h"
#include "base/runtime.h"
#include "base/text.h"
#include "platform/peer.h"

namespace pelko::terminal {
namespace {

/// How long each wait for more of the reply may last: a busy Pelko that is still writing is given
/// its time, one that has stopped answering is not.
constexpr auto receive_time_limit = 15s;

/// The first line of the reply, or all of it when it has no line break.
Result<std::string> exchange_lines(Stream& stream, std::string_view request) {
    TRY(stream.write_line(request));
    std::string reply;
    while (true) {
        auto piece = with_timeout(receive_time_limit, [&] { return stream.read_some(); });
        // What a socket's own receive time-out reports.
        if (!piece) return fail_errno(EAGAIN);
        const std::string bytes = TRY(*std::move(piece));
        if (bytes.empty()) return reply;
        const size_t end = bytes.find('\n');
        reply.append(bytes, 0, end);
        if (end != std::string::npos) return reply;
    }
}

}  // namespace

Result<json::Value> app_socket_request(const Path& socket, std::string_view command,
                                       json::Object arguments) {
    auto stream = connect_local(socket);
    if (!stream) return fail("Open Pelko on this computer first.");
    // A list of another user's, and their say over which chats are archived, are no answer here.
    TRY(platform::check_listener_is_own_user(*stream, socket, "your Pelko"));

    const json::Value request =
        json::Object{{"v", 1},
                     {"agent", "pelko"},
                     {"mode", "chats"},
                     {"event", json::Object{{"cmd", command}, {"args", std::move(arguments)}}}};
    const auto line = exchange_lines(*stream, json::to_text(request));
    if (!line) return fail("{} (os error {})", line.error(), line.error().code);
    if (!text::is_valid_utf8(*line)) return fail("stream did not contain valid UTF-8");

    const auto reply = TRY(json::parse(*line));
    if (auto error = reply["error"].copy_string()) return fail(*std::move(error));
    if (!reply.has("ok")) return fail("Update the running Pelko app to use chats.");
    return reply["ok"];
}

}  // namespace pelko::terminal
