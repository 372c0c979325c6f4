#pragma once

#include <chrono>
#include <compare>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "core/records/machine.h"
#include "remote/bridge/background_replies.h"
#include "remote/crypto/membership.h"
#include "remote/wire/request.h"
#include "remote/wire/result.h"

/// The requests that act on agents, from phones and other computers: each runs once while it runs,
/// and those of one chat run one after another, in the order in which they came.
namespace pelko::bridge {

class Bridge;

struct ActionKey {
    std::string account;
    /// This computer.
    std::string self;
    std::string sender;
    /// What the sender calls the action.
    std::string action;
    auto operator<=>(const ActionKey&) const = default;
};

/// What an action does once its turn has come. It blocks, and runs on a worker.
using ActionJob = std::function<Result<wire::RpcResult>()>;

/// The agent actions in flight, for the whole process: they outlive the connection that brought
/// them. Its lock "agent requests" is held only for the table, never while anything waits.
class AgentActions {
public:
    static constexpr size_t most_actions = 32;
    static constexpr size_t most_waiters = 8;

    /// Runs the action as a task of `tasks`, unless it runs already: then the requester gets the
    /// same reply once it is done. Every answer leaves through `replies`. Never waits.
    void begin(TaskGroup& tasks, const ActionKey& key, const wire::RpcRequest& request,
               std::string request_id, const BackgroundReplies& replies, ActionJob job);

    /// Returns once no action is in flight, true, or when the time is up, false.
    bool wait_until_idle(Duration patience);

    size_t in_flight() const;

private:
    struct Waiter {
        std::string request_id;
        BackgroundReplies replies;
    };
    struct InFlight {
        std::vector<Waiter> waiters;
        wire::RpcRequest request;
    };
    struct SessionKey {
        std::string account;
        std::string self;
        std::string session_id;
        auto operator<=>(const SessionKey&) const = default;
    };
    /// The latest action registered on a chat, and how to know that it has ended.
    struct Turn {
        ActionKey key;
        Future<std::monostate> done;
    };

    void run(const ActionKey& key, std::optional<Future<std::monostate>> predecessor,
             const std::optional<SessionKey>& session, Promise<std::monostate> done,
             const ActionJob& job);
    std::vector<Waiter> finish(const ActionKey& key, const std::optional<SessionKey>& session);

    mutable std::mutex mutex_;
    std::map<ActionKey, InFlight> in_flight_;
    std::map<SessionKey, Turn> turns_;
    std::optional<Promise<std::monostate>> idle_;
};

/// What the relay session knew of an agent action when it arrived.
struct ActionContext {
    Bridge& bridge;
    Machine machine;
    std::string account_id;
    crypto::Head head;
    Instant arrived;
    /// How long the relay kept it, if it said.
    std::optional<std::chrono::milliseconds> queue_delay;
};

/// Carries one agent action out once its turn has come, unless the devices changed meanwhile, it
/// was carried out before, or it waited too long. Keeps what came of it. Blocks.
Result<wire::RpcResult> execute_agent_action(const ActionContext& context,
                                             const std::string& sender,
                                             const std::string& action_key,
                                             const wire::RpcRequest& request);

}  // namespace pelko::bridge
