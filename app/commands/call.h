#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.h"
#include "base/result.h"

/// The commands by which the interface asks the back end for anything. No window toolkit is known
/// here: whoever carries calls and replies fills in a `Call`.
namespace pelko::commands {

/// Sends one message, a JSON text, to a channel that the calling page has made.
using SendToChannel = std::function<void(std::uint32_t channel, std::string message)>;

struct Call {
    std::string name;
    json::Value arguments;
    /// Raw bytes in place of the arguments, and what describes them (by lower-case names).
    std::optional<std::string> body;
    std::map<std::string, std::string, std::less<>> headers;
    /// "main", "edge" or "popout".
    std::string window = "main";
    /// It may be used from any thread, also after the reply.
    SendToChannel send_to_channel;
};

/// An argument over which a command reports to the page while its work goes on.
struct EventChannel {
    std::uint32_t id = 0;
    SendToChannel sender;

    void send(std::string message) const { sender(id, std::move(message)); }
};

struct JsonText {
    std::string text;
};

struct Bytes {
    std::string bytes;
};

/// A refusal that says more than a sentence: the page gets this JSON text as the call's error.
struct ErrorObject {
    std::string text;
};

using Reply = Result<std::variant<JsonText, Bytes, ErrorObject>>;

/// Takes the one reply to a call. It must not wait.
using Respond = std::move_only_function<void(Reply)>;

}  // namespace pelko::commands
