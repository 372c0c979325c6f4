/*
 * Runs what phones ask for in the background, so that a repeated action runs once and actions on
 * one chat take turns. begin either attaches a request to the same action already in flight or
 * enters it in the tables and spawns run, which waits for its predecessor, does the job and
 * answers every waiter. in_flight_ and turns_ change together under one mutex, while waiting, jobs
 * and replies happen outside it. execute_agent_action covers repeats that arrive after an action
 * has ended, through the outcomes kept in the saved state.
 */
#include "remote/bridge/agent_actions.h"

#include "base/clock.h"
#include "base/utility.h"
#include "base/variants.h"
#include "remote/bridge/bridge.h"
#include "remote/bridge/faults.h"
#include "remote/bridge/handled_actions.h"
#include "remote/bridge/quick_requests.h"
#include "remote/device/state_file.h"

namespace pelko::bridge {
namespace {

namespace request = wire::request;

// How long a request may wait on this computer; reaching the limit is already too long.
constexpr auto busy_limit = 15s;
// The limit for the delay before arrival and the wait here taken together; exactly this much still
// passes.
constexpr auto age_limit = 120s;
constexpr const char* busy_refusal = "Your computer was busy. This was not sent.";

/// The chat on which the request takes its turn; none for a new chat.
std::optional<std::string> chat_of(const wire::RpcRequest& asked) {
    return std::visit(
        Overloaded{
            [](const request::SendMessage& sent) { return std::optional(sent.session_id); },
            [](const request::FollowUp& queued) { return std::optional(queued.session_id); },
            [](const request::StopSession& stop) { return std::optional(stop.session_id); },
            [](const request::SetArchived& moved) { return std::optional(moved.session_id); },
            [](const auto&) { return std::optional<std::string>(); }},
        asked);
}

void queue_action_error(const BackgroundReplies& replies, const std::string& sender,
                        std::string request_id, std::string text) {
    replies.send({sender, wire::failed_reply(std::move(request_id), std::move(text))});
}

/// Keeps what came of the action, for its repeats, as long as the state is still this account's.
void record_action(const ActionContext& context, const std::string& sender,
                   const std::string& action_key, device::HandledOutcome outcome) {
    (void)device::try_update_state(
        context.bridge.account.config.state_folder, [&](device::State& state) -> Result<void> {
            // The account may have changed while the action ran. Failing the update keeps the
            // outcome out of another account's state.
            if (state.account_id != context.account_id) return fail("another account");
            record_handled_action(state.handled_actions, sender, action_key, std::move(outcome),
                                  unix_seconds(wall_now()));
            return {};
        });
}

}  // namespace

void AgentActions::begin(TaskGroup& tasks, const ActionKey& key, const wire::RpcRequest& asked,
                         std::string request_id, const BackgroundReplies& replies, ActionJob job) {
    std::unique_lock lock(mutex_);
    if (auto* running = lookup(in_flight_, key)) {
        // A key stands for one request. Reusing it with other contents is refused, since the
        // waiter would otherwise get the answer to something else.
        if (!(running->request == asked)) {
            lock.unlock();
            return queue_action_error(replies, key.sender, std::move(request_id),
                                      "That action belongs to a different request.");
        }
        // Waiters whose connection has closed give up their places before the limit is applied.
        std::erase_if(running->waiters,
                      [](const Waiter& waiter) { return waiter.replies.is_closed(); });
        if (running->waiters.size() >= most_waiters) {
            lock.unlock();
            return queue_action_error(replies, key.sender, std::move(request_id),
                                      "That action is already in progress.");
        }
        // The repeat starts no task; run answers it together with the first request.
        running->waiters.push_back({std::move(request_id), replies});
        return;
    }
    // Actions still waiting for their turn count as well. Repeats were dealt with above, so they
    // are accepted even when the table is full.
    if (in_flight_.size() >= most_actions) {
        lock.unlock();
        return queue_action_error(replies, key.sender, std::move(request_id),
                                  "Your computer is handling other requests. Try again.");
    }

    Promise<std::monostate> done;
    std::optional<Future<std::monostate>> predecessor;
    std::optional<SessionKey> session;
    // Each chat keeps only its newest turn, and each action waits for the one it replaced. With A
    // running, B takes A's future and leaves its own; C then takes B's, so the order is A, B, C.
    // Requests without a chat wait for nobody.
    if (const auto chat = chat_of(asked)) {
        session = SessionKey{key.account, key.self, *chat};
        const auto earlier = turns_.find(*session);
        Turn turn{key, done.future()};
        if (earlier != turns_.end()) {
            predecessor.emplace(std::move(earlier->second.done));
            earlier->second = std::move(turn);
        } else {
            turns_.emplace(*session, std::move(turn));
        }
    }
    // Entered under the same lock as the turn and before the task exists, so a repeat that comes
    // right after finds it.
    in_flight_.emplace(key, InFlight{{{std::move(request_id), replies}}, asked});
    lock.unlock();

    tasks.spawn("agent action", [this, key, predecessor = std::move(predecessor), session,
                                 done = std::move(done), job = std::move(job)]() mutable {
        run(key, std::move(predecessor), session, std::move(done), job);
    });
}

void AgentActions::run(const ActionKey& key, std::optional<Future<std::monostate>> predecessor,
                       const std::optional<SessionKey>& session, Promise<std::monostate> done,
                       const ActionJob& job) {
    // Also when the task is cut short at shut-down, the table forgets the action, and the next one
    // on its chat goes on.
    std::vector<Waiter> waiters;
    Finally forget([&] { waiters = finish(key, session); });
    if (predecessor) {
        // Only the end of the predecessor matters here, not whether it succeeded.
        predecessor->wait();
        predecessor.reset();
    }
    const Result<wire::RpcResult> result =
        answering_faults("an agent action", [&] { return run_blocking(job); });

    // The normal path collects the waiters itself in order to answer them, so the guard must not
    // do it a second time.
    forget.dismiss();
    // The entry goes before the replies are sent. A repeat that comes before this is in the list
    // and gets its answer; a later one starts a new action, which can find the recorded outcome.
    waiters = finish(key, session);
    for (Waiter& waiter : waiters) {
        auto reply = result
                         ? wire::successful_reply(std::move(waiter.request_id), *result)
                         : wire::failed_reply(std::move(waiter.request_id), result.error().message);
        waiter.replies.send({key.sender, std::move(reply)});
    }
    done.fulfil({});
}

std::vector<AgentActions::Waiter> AgentActions::finish(const ActionKey& key,
                                                       const std::optional<SessionKey>& session) {
    std::lock_guard lock(mutex_);
    if (session) {
        const auto turn = turns_.find(*session);
        // If a later action on the chat has replaced the turn, it belongs to that one and has to
        // stay, or the next request would not wait for it.
        if (turn != turns_.end() && turn->second.key == key) turns_.erase(turn);
    }
    std::vector<Waiter> waiters;
    if (const auto entry = in_flight_.find(key); entry != in_flight_.end()) {
        waiters = std::move(entry->second.waiters);
        in_flight_.erase(entry);
    }
    if (in_flight_.empty() && idle_) {
        idle_->fulfil({});
        idle_.reset();
    }
    return waiters;
}

bool AgentActions::wait_until_idle(Duration patience) {
    std::unique_lock lock(mutex_);
    if (in_flight_.empty()) return true;
    // The promise is set up under the lock that found the table busy, so the last action cannot
    // finish unnoticed in between.
    idle_.emplace();
    auto idle = idle_->future();
    lock.unlock();
    const auto signalled = with_timeout(patience, [&] { return idle.wait(); });
    return signalled && *signalled;
}

size_t AgentActions::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_.size();
}

Result<wire::RpcResult> execute_agent_action(const ActionContext& context,
                                             const std::string& sender,
                                             const std::string& action_key,
                                             const wire::RpcRequest& asked) {
    const device::State state =
        TRY(device::read_state_locked(context.bridge.account.config.state_folder));
    // The request was accepted under a certain account and device list. If either has changed
    // since, possibly while it waited its turn, it is not carried out.
    if (state.account_id != context.account_id || state.head != context.head) {
        return fail("Your paired devices changed. Check the chat and try again.");
    }
    // This comes before the time limits, so a repeat of a completed action gets its outcome even
    // when it is too late to start a new one.
    if (const auto earlier = find_handled_action(state.handled_actions, sender, action_key,
                                                 unix_seconds(wall_now()))) {
        return handled_outcome_reply(context.bridge.core, *earlier);
    }

    // Measured on the steady clock and kept from going below zero, so changes to the wall clock do
    // not count.
    const Duration waited = std::max<Duration>(steady_now() - context.arrived, Duration::zero());
    if (waited >= busy_limit) return fail(busy_refusal);
    const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited);
    // A request delayed by 110 s before arrival passes after 9 s here, 119 s in all, but not after
    // 11 s, which makes 121 s. Without a known delay only the first limit applies.
    if (context.queue_delay && *context.queue_delay + waited_ms > age_limit) {
        return fail(busy_refusal);
    }

    auto result = dispatch_phone_request({context.bridge, context.machine, sender}, asked);
    // Failures are not recorded, so a repeat with the same key tries the action again.
    if (!result) return result;
    if (auto outcome = outcome_from_result(*result)) {
        record_action(context, sender, action_key, *std::move(outcome));
    }
    return result;
}

}  // namespace pelko::bridge
