#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
/// Tells the page that a channel will carry nothing more, after all that was sent on it.
using CloseChannel = std::function<void(std::uint32_t channel)>;

struct Call {
    std::string name;
    json::Value arguments;
    /// Raw bytes in place of the arguments, and what describes them (by lower-case names).
    std::optional<std::string> body;
    std::map<std::string, std::string, std::less<>> headers;
    /// "main", "edge" or "popout".
    std::string window = "main";
    /// Both may be used from any thread, also after the reply.
    SendToChannel send_to_channel;
    CloseChannel close_channel;
};

/// An argument over which a command reports to the page while its work goes on. Copies share
/// the channel; once the last of them is gone, the page is told so and lets go of its handler.
class EventChannel {
public:
    EventChannel() = default;
    EventChannel(std::uint32_t id, SendToChannel sender, CloseChannel closer = {})
        : open_(std::make_shared<Open>(id, std::move(sender), std::move(closer))) {}

    void send(std::string message) const {
        if (open_ && open_->sender) open_->sender(open_->id, std::move(message));
    }

private:
    struct Open {
        std::uint32_t id;
        SendToChannel sender;
        CloseChannel closer;

        Open(std::uint32_t id, SendToChannel sender, CloseChannel closer)
            : id(id), sender(std::move(sender)), closer(std::move(closer)) {}
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
        ~Open() {
            if (closer) closer(id);
        }
    };
    std::shared_ptr<const Open> open_;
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
