#pragma once

#include "base/json/value.h"
#include "base/process.h"

/// The Agent Client Protocol on the standard streams of `agy acp`. Errors are for the user.
namespace pelko::antigravity {

inline constexpr std::string_view permission_method = "session/request_permission";
inline constexpr std::string_view form_method = "elicitation/create";
inline constexpr auto invalid_response_text = "Antigravity CLI sent an invalid ACP response.";

/// How long a write waits for the tool to take the whole message.
inline constexpr Duration write_timeout = 6s;
/// How long the tool has to end on its own once its input is closed.
inline constexpr Duration exit_grace = 2s;

/// Dropping it kills the child. One task may read while another writes.
class AcpTransport {
public:
    static Result<AcpTransport> start(Command command);

    /// Writes one message, and gives up on a child that does not read it.
    Result<void> write(std::string_view message);
    /// Gives the request's id, and does not wait for its response.
    Result<uint64_t> send_request(std::string_view method, json::Value params);
    /// The next message. A line that is none is an error.
    Result<json::Value> read_frame();

    /// For the time before the first prompt: meanwhile the agent's requests are turned down and
    /// its notifications dropped.
    Result<json::Value> request_and_wait(std::string_view method, json::Value params);

    /// Ends the child's input, and kills it if it lingers.
    void shut_down();

private:
    explicit AcpTransport(Child child) : child_(std::move(child)) {}

    Child child_;
    uint64_t last_id_ = 0;
};

/// The response to a request of the agent's that nobody will answer.
std::string acp_default_reply(const json::Value& id, std::string_view method);

/// The result of a response, or its error in words.
Result<json::Value> acp_response_result(const json::Value& frame);

}  // namespace pelko::antigravity
