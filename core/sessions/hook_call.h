#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.h"
#include "base/json/value.h"
#include "core/sessions/origin.h"

/// One run of the hook program as the core sees it: what it asks, and how it is answered.
namespace pelko::sessions {

using ConnectionId = std::uint64_t;

/// A hook in wait mode stays connected after a turn, and connects again when it loses us.
enum class HookWait { None, First, Again };

/// How a hook's program went without its answer: on its own, as when its agent took the question
/// back, or with its agent's own process, which had ended by then.
enum class HookEnd { HookWent, AgentEnded };

struct HookCall {
    ConnectionId connection = 0;
    std::string agent;  ///< As the hook program names it; it may be any word.
    HookWait wait = HookWait::None;
    std::uint64_t since_ms = 0;  ///< When a waiting hook began to wait, in Unix time.
    json::Value event;
    HookOrigin origin;
};

/// What the hook program prints, and how it exits. As it stands it is the plain reply: the agent
/// carries on as if no hook had run.
struct HookReply {
    std::optional<std::string> output;
    std::optional<std::string> error_output;
    std::int32_t exit_code = 0;
    bool operator==(const HookReply&) const = default;
};

/// A reply that was held back. Its connection tells `delivered` whether it could write it.
struct LateReply {
    HookReply reply;
    Promise<bool> delivered;
    /// The chat that the agent goes on with once it has the reply; nothing for a reply that lets
    /// its turn end.
    std::optional<std::string> goes_on_in;
};

/// What a connection waits on. Nothing comes of it when the core drops the slot.
using HeldReply = Future<LateReply>;

using HookOutcome = std::variant<HookReply, HeldReply>;

/// Whether a reply reached its hook program. Only the shut-down waits to hear.
using Delivery = Future<bool>;

/// The core's end of a held reply.
class ReplySlot {
public:
    /// To be taken once.
    HeldReply held_reply() const { return promise_.future(); }

    /// Only the first answer counts; one for a connection that has ended goes nowhere.
    Delivery answer(HookReply reply, std::optional<std::string> goes_on_in = std::nullopt) {
        LateReply late{.reply = std::move(reply), .goes_on_in = std::move(goes_on_in)};
        auto delivery = late.delivered.future();
        promise_.fulfil(std::move(late));
        return delivery;
    }

private:
    Promise<LateReply> promise_;
};

}  // namespace pelko::sessions
