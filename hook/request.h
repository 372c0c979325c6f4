#pragma once

// One hook event's conversation with the application: a request line out, a reply line back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hook/agent.h"
#include "hook/connection.h"

namespace pelko::hook {

/// The longest request line, line feed not counted, that the application reads
/// (`request_limit` in core/service/socket_server.cpp, which this program cannot include). It
/// answers a longer one as it answers any request that it refuses: with the empty reply.
constexpr std::size_t app_request_limit = std::size_t{16} << 20;

/// What the hook hands back to the agent. The empty reply lets the agent carry on as if there
/// were no hook.
struct AppReply {
    std::string output;
    std::string errors;
    int exit_code = 0;
    bool operator==(const AppReply&) const = default;
};

/// What a waiting hook adds to its request.
struct WaitPart {
    /// When it began to wait.
    std::uint64_t since_unix_ms = 0;
    /// Whether this renews an earlier attempt.
    bool again = false;
};

/// The agent's event as the application reads it: on one line, and in UTF-8, with U+FFFD for each
/// byte that is not and for each escape of a lone surrogate; "null" when there is nothing.
std::string clean_event(std::string_view event);

/// `origin` is the JSON of `build_origin`; `event` is what `clean_event` made of the agent's.
std::string request_line(Agent agent, std::optional<WaitPart> wait, std::string_view origin,
                         std::string_view event);

/// Nothing when the line is not a valid reply.
std::optional<AppReply> parse_app_reply(std::string_view line);

/// Sends the line and waits up to `patience` (without one: for ever) for the reply. Nothing when no
/// line came back; a line that is no valid reply counts as the empty reply. A line that the
/// application would refuse for its length is not sent: the connection is ended, and the line
/// gets the empty reply that the application would give it.
std::optional<AppReply> send_event_and_read_reply(Connection& connection, std::string_view line,
                                                  std::optional<Clock::duration> patience);

/// Hands the reply that came on `connection` on to the agent: its output on standard output and its
/// errors on standard error, each given up on when the agent takes none of it for two seconds.
/// Then tells the application whether all of it was written, so that what the user wrote and the
/// agent did not get goes back to the user. Gives the exit status that the reply asks for.
int hand_on(const AppReply& reply, Connection& connection);

/// Forwards one event, as `clean_event` made it, and gives the exit status. Only a permission
/// request may keep the agent waiting for over a second, and only while `parent`, the agent, is
/// there to read the answer.
int forward_event(Agent agent, const std::string& data_dir, std::string_view event, Parent parent);

}  // namespace pelko::hook
