/*
 * Exchanges JSON-RPC messages with a child process, one message to a line, over its standard input
 * and output. Requests are numbered from 1, and a waiting call reads on until the response with
 * its number arrives, so nothing else may read meanwhile. Failed writes and reads come out as one
 * and the same disconnection error, and the agent's error codes become fixed advice instead of its
 * own words.
 */
#include "core/agents/antigravity/cli/acp_transport.h"

#include <csignal>

#include "base/runtime.h"
#include "core/agents/json_rpc.h"

namespace pelko::antigravity {
namespace {

// The most that one line may take: 64 MiB, or 67,108,864 bytes.
constexpr size_t frame_limit_bytes = 64 << 20;

constexpr int sign_in_required = -32000;
constexpr int resource_not_found = -32002;

std::unexpected<Error> disconnected() {
    return fail("Antigravity CLI disconnected. Check the session in agy before retrying.");
}

const char* error_text(std::optional<int64_t> code) {
    if (code == std::to_underlying(agents::RpcError::MethodNotFound)) {
        return "Update Antigravity CLI. This version doesn't support the requested ACP method.";
    }
    if (code == resource_not_found) {
        return "Antigravity CLI couldn't find this session. Check your account and project.";
    }
    if (code == sign_in_required) return "Sign in on this computer with agy acp --login.";
    // Unknown codes and errors without a code end up here.
    return "Antigravity CLI rejected the request. Check agy login --status and your project "
           "permissions.";
}

}  // namespace

Result<AcpTransport> AcpTransport::start(Command command) {
    // Both pipes are set here, whatever the caller's command says, as the protocol needs them.
    command.input = command.output = Stdio::Pipe;
    auto child = Child::spawn(command);
    if (!child) return fail("Couldn't start Antigravity CLI: {}", child.error());
    return AcpTransport(*std::move(child));
}

Result<void> AcpTransport::write(std::string_view message) {
    const auto written =
        with_timeout(write_timeout, [&] { return child_.input.write_line(message); });
    // Running out of time counts as a disconnection too: part of the line may have been written,
    // and another message could not follow it.
    if (!written || !*written) return disconnected();
    return {};
}

Result<uint64_t> AcpTransport::send_request(std::string_view method, json::Value params) {
    // The number is taken before the write, so a failed write uses it up.
    TRY(write(agents::jsonrpc_request_text(agents::IdPlace::AfterMethod, ++last_id_, method,
                                           std::move(params))));
    return last_id_;
}

Result<json::Value> AcpTransport::read_frame() {
    const auto line = child_.output.read_line(frame_limit_bytes);
    if (!line || !*line) return disconnected();
    auto frame = json::parse(**line);
    // A stray line of plain text on the child's output is an error and is not skipped.
    if (!frame || (*frame)["jsonrpc"].as_string() != "2.0") return fail(invalid_response_text);
    return frame;
}

Result<json::Value> AcpTransport::request_and_wait(std::string_view method, json::Value params) {
    const uint64_t id = TRY(send_request(method, std::move(params)));
    while (true) {
        const auto frame = TRY(read_frame());
        if (agents::jsonrpc_answers(frame, id)) return acp_response_result(frame);
        // A method with an id is a request, and the agent may hold back its response until that is
        // answered, so silence could leave both sides waiting. A method without an id is a
        // notification and is dropped.
        if (frame["method"].is_string() && frame.has("id")) {
            TRY(write(acp_default_reply(frame["id"], frame["method"].string_or())));
        }
    }
}

void AcpTransport::shut_down() {
    // Closing comes first, since the end of its input is what tells the child to leave.
    child_.input.close();
    if (with_timeout(exit_grace, [&] { return child_.wait(); })) return;
    child_.send_signal(SIGKILL);
    // The killed child still has to be waited for, or it would remain as a zombie.
    child_.wait();
}

std::string acp_default_reply(const json::Value& id, std::string_view method) {
    if (method == permission_method) {
        // The two methods spell it differently: "cancelled" as an outcome here, "cancel" as an
        // action for forms.
        const json::Object outcome{{"outcome", "cancelled"}};
        return agents::jsonrpc_result_text(id, json::Object{{"outcome", outcome}});
    }
    if (method == form_method)
        return agents::jsonrpc_result_text(id, json::Object{{"action", "cancel"}});
    return agents::jsonrpc_error_text(id, agents::RpcError::MethodNotFound, "Method not supported");
}

Result<json::Value> acp_response_result(const json::Value& frame) {
    if (frame.has("error")) return fail(error_text(frame["error"]["code"].as_int()));
    if (!frame.has("result")) return fail(invalid_response_text);
    return frame["result"];
}

}  // namespace pelko::antigravity
