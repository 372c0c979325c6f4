#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "core/sessions/hook_call.h"

/// The lines that cross the local socket.
namespace pelko::service {

struct Request {
    std::uint32_t version = 0;
    std::string agent;
    /// "wait", "chats" or "bridge". Any other word counts for nothing.
    std::optional<std::string> mode;
    /// In wait mode: when the hook program began to wait, and whether it has connected before.
    std::uint64_t since_ms = 0;
    bool again = false;
    /// Of the hook program, when it opens the Antigravity bridge.
    std::optional<std::string> build;
    sessions::HookOrigin origin;
    json::Value event;
};

/// Nothing for a line that is no request, or one of a version that is not served.
std::optional<Request> read_request(std::string_view line);

/// Without its line break.
std::string hook_reply_line(const sessions::HookReply& reply);

/// What the hook program tells after its reply: whether it could write all of it to its agent.
struct HandedOn {
    bool written = false;
};

/// Nothing for a line that tells no such thing.
std::optional<HandedOn> read_handed_on(std::string_view line);

}  // namespace pelko::service
