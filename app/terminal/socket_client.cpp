#include "app/terminal/socket_client.h"

#include "base/local_socket.h"
#include "base/runtime.h"
#include "base/text.h"

namespace pelko::terminal {
namespace {

constexpr auto reply_time_limit = 15s;

Result<std::string> exchange_lines(Stream& stream, std::string_view request) {
    TRY(stream.write_line(request));
    const auto reply = with_timeout(reply_time_limit, [&] { return stream.read_line(); });
    if (!reply) return fail_errno(ETIMEDOUT);
    return TRY(*reply).value_or("");
}

}  // namespace

Result<json::Value> app_socket_request(const Path& socket, std::string_view command,
                                       json::Object arguments) {
    auto stream = connect_local(socket);
    if (!stream) return fail("Open Pelko on this computer first.");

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
