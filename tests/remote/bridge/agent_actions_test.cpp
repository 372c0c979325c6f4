/*
 * Tests the two layers that carry out what a phone asks for. The first fixture drives AgentActions
 * with jobs that block on gates, so a test decides when each action ends and reads the replies
 * from one channel. The second calls execute_agent_action directly against a state file, with the
 * arrival time and the relay delay given by the test. Together they cover repeats, limits, turns
 * within a chat, waiting for idleness, stale device lists and requests that waited too long.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "remote/bridge/agent_actions.h"
#include "remote/bridge/bridge.h"
#include "remote/bridge/handled_actions.h"
#include "remote/device/state_file.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::bridge {
namespace {

namespace request = wire::request;
namespace result = wire::result;
using wire::payload::Reply;

// The longest a test waits for a reply or a condition before it fails instead of hanging.
constexpr auto patience = 5s;

wire::RpcRequest message(std::string chat, std::string text = "go on") {
    return request::SendMessage{std::move(chat), std::move(text)};
}

/// Actions whose jobs end only when the test lets them, and the replies that came of them.
class Actions : public testing::Test {
protected:
    /// Each job waits on its own gate, which the test opens.
    struct Job {
        // Sending a result ends the job with it; a closed gate ends it with the failure "closed".
        Channel<Result<wire::RpcResult>> gate;
        // Atomic because the job sets it in its own task while the test polls it.
        std::atomic<bool> started = false;
    };

    ActionKey key_of(std::string action, std::string sender = "phone") {
        return {"account", "me", std::move(sender), std::move(action)};
    }

    // Starts an action whose job blocks until its gate gets a result. Each Job is held by pointer,
    // so the returned reference and the one captured by the task stay valid while jobs_ grows.
    Job& begin(const std::string& action, const wire::RpcRequest& asked,
               const std::string& request_id, const BackgroundReplies& to) {
        Job& job = *jobs_.emplace_back(std::make_unique<Job>());
        ++executions_;
        actions_.begin(tasks_, key_of(action), asked, request_id, to, [this, &job] {
            job.started = true;
            return job.gate.receive().value_or(fail("closed"));
        });
        return job;
    }

    /// A repeat or a refusal, for which no job of its own may run.
    void repeat(const std::string& action, const wire::RpcRequest& asked,
                const std::string& request_id, const BackgroundReplies& to) {
        // Should this job run after all, its "ran twice" failure would turn up in a reply and
        // break the test's expectations.
        actions_.begin(tasks_, key_of(action), asked, request_id, to,
                       [] { return Result<wire::RpcResult>(fail("ran twice")); });
    }

    // Takes the next reply in order of arrival. The outer optional is empty after a timeout and
    // the inner one when the channel gives nothing; both throw, which fails the test.
    Reply next_reply() {
        auto reply = with_timeout(patience, [&] { return replies_.receive(); });
        if (!reply || !*reply) throw std::runtime_error("no reply came");
        EXPECT_EQ((*reply)->to, "phone");
        return std::get<Reply>((*reply)->payload);
    }

    static void wait_until(const std::function<bool()>& condition) {
        const auto met = with_timeout(patience, [&] {
            while (!condition()) sleep_for(1ms);
        });
        // ASSERT_TRUE needs a function that returns void, and a failure leaves this helper, not
        // the test that called it.
        ASSERT_TRUE(met);
    }

    AgentActions actions_;
    BackgroundReplies replies_;
    std::vector<std::unique_ptr<Job>> jobs_;
    int executions_ = 0;
    // Declared last and so destroyed first, while the jobs, replies and actions that its tasks
    // refer to still exist.
    TaskGroup tasks_;
};

TEST_F(Actions, ARepeatWhileItRunsGetsTheSameReplyAndADifferentRequestIsRefused) {
    Job& job = begin("a1", message("chat"), "first", replies_);
    wait_until([&] { return job.started.load(); });
    repeat("a1", message("chat"), "second", replies_);
    repeat("a1", message("chat"), "third", replies_);
    // The same action id with other text is refused at once, so this reply arrives while the first
    // job is still held at its gate.
    repeat("a1", message("chat", "something else"), "changed", replies_);
    EXPECT_EQ(next_reply().error, "That action belongs to a different request.");

    job.gate.send(result::SendMessage{true});
    std::vector<std::string> answered;
    // The three replies share one result, but each has an id of its own and names the request it
    // answers.
    std::set<std::string> ids;
    for (int each = 0; each < 3; ++each) {
        const Reply reply = next_reply();
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.result, wire::RpcResult(result::SendMessage{true}));
        answered.push_back(reply.of);
        ids.insert(reply.id);
    }
    EXPECT_THAT(answered, testing::ElementsAre("first", "second", "third"));
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(executions_, 1);
}

TEST_F(Actions, AtMostEightWaitBesideOneActionCountingOnlyThoseStillConnected) {
    Job& job = begin("a1", message("chat"), "r0", replies_);
    // Stands for a phone whose connection is about to end: seven repeats wait on it beside r0,
    // which makes eight, so r8 is refused.
    const BackgroundReplies gone;
    for (int each = 1; each < 8; ++each)
        repeat("a1", message("chat"), "r" + std::to_string(each), gone);
    repeat("a1", message("chat"), "r8", replies_);
    EXPECT_EQ(next_reply().error, "That action is already in progress.");

    // Closing takes those seven out of the count. There is room for r9, and when the job ends only
    // r0 and r9 are answered.
    gone.close();
    repeat("a1", message("chat"), "r9", replies_);
    job.gate.send(result::SendMessage{true});
    EXPECT_EQ(next_reply().of, "r0");
    EXPECT_EQ(next_reply().of, "r9");
}

TEST_F(Actions, ActionsOnOneChatTakeTurnsWhileOthersRunBesideThem) {
    Job& first = begin("a", message("chat"), "a", replies_);
    Job& second = begin("b", message("chat"), "b", replies_);
    Job& third = begin("c", message("chat"), "c", replies_);
    Job& elsewhere = begin("d", message("other chat"), "d", replies_);
    // A new agent has no chat yet, so it need not wait for a turn.
    Job& started = begin("e", request::NewAgent{.folder = "/p", .prompt = "hi"}, "e", replies_);
    wait_until([&] { return first.started && elsewhere.started && started.started; });
    // Checked once the others have started, so the second had its chance and was held back by the
    // first on the same chat.
    EXPECT_FALSE(second.started);

    first.gate.send(result::SendMessage{true});
    EXPECT_EQ(next_reply().of, "a");
    wait_until([&] { return second.started.load(); });
    EXPECT_FALSE(third.started);
    // A failed action hands on the turn just as a successful one does; the third starts next.
    second.gate.send(fail("The agent is gone."));
    const Reply failed = next_reply();
    EXPECT_EQ(failed.of, "b");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "The agent is gone.");
    wait_until([&] { return third.started.load(); });

    for (Job* job : {&third, &elsewhere, &started}) job->gate.send(result::SendMessage{true});
    for (int each = 0; each < 3; ++each) next_reply();
    wait_until([&] { return actions_.in_flight() == 0; });
}

TEST_F(Actions, TheThirtyThirdActionIsRefusedUntilOneEndsAndTheIdleWaiterHearsOfTheLast) {
    std::vector<Job*> running;
    for (int each = 0; each < 32; ++each) {
        const std::string id = "a" + std::to_string(each);
        // Each action gets a chat of its own, so all 32 count as running and none is queued behind
        // another.
        running.push_back(&begin(id, message("chat " + id), id, replies_));
    }
    repeat("late", message("late chat"), "late", replies_);
    EXPECT_EQ(next_reply().error, "Your computer is handling other requests. Try again.");
    // The wait gives up with false while actions are still running.
    EXPECT_FALSE(actions_.wait_until_idle(10ms));

    running.front()->gate.send(result::SendMessage{true});
    EXPECT_EQ(next_reply().of, "a0");
    // The refusal left no trace of "late", so the same id can be used again. The place of a0 has
    // to be free by the time its reply has arrived.
    Job& late = begin("late", message("late chat"), "late", replies_);
    late.gate.send(result::SendMessage{true});
    EXPECT_EQ(next_reply().of, "late");

    std::atomic<bool> idle = false;
    TaskGroup waiting;
    waiting.spawn("idle", [&] { idle = actions_.wait_until_idle(patience); });
    // Starts at 1 because the front job has ended. Before each gate opens at least that job is
    // still running, so the waiter must not have been told of idleness yet.
    for (size_t each = 1; each < running.size(); ++each) {
        EXPECT_FALSE(idle);
        running[each]->gate.send(result::SendMessage{true});
    }
    waiting.join();
    EXPECT_TRUE(idle);
}

TEST_F(Actions, ASecondWaiterForTheirEndReleasesTheFirst) {
    // With nothing under way the answer is true even without any time to wait.
    EXPECT_TRUE(actions_.wait_until_idle(0s));
    Job& job = begin("a1", message("chat"), "r1", replies_);
    Channel<bool> first_waiter;
    std::jthread waiting([&] { first_waiter.send(actions_.wait_until_idle(1h)); });
    // Repeated because the other thread may not have begun to wait yet. Once it has, a new call
    // takes its place and the first returns false, long before its hour is over and with the job
    // still held.
    ASSERT_TRUE(test::eventually(
        [&] { return !actions_.wait_until_idle(10ms) && first_waiter.size() == 1; }));
    EXPECT_EQ(first_waiter.receive(), false);
    job.gate.send(result::SendMessage{true});
    EXPECT_TRUE(actions_.wait_until_idle(1h));
    EXPECT_EQ(next_reply().of, "r1");
}

/// A bridge whose state file says what the relay session knew when the action arrived.
class Execution : public testing::Test {
protected:
    // The folder must exist before the state is written. The head stored here equals the one that
    // execute passes along, so by default the device list has not moved on.
    Execution() {
        std::filesystem::create_directories(folder_);
        EXPECT_TRUE(device::update_state(folder_, [](device::State& state) {
            state.account_id = "account";
            state.head = crypto::Head{3, "h3"};
        }));
    }

    // Runs action a1 from the phone as if it had arrived `waited` ago; queue_delay is the time it
    // spent at the relay, if known.
    Result<wire::RpcResult> execute(const wire::RpcRequest& asked, Duration waited = {},
                                    std::optional<std::chrono::milliseconds> queue_delay = {}) {
        const ActionContext context{bridge_,   {"me", "Studio"},      "account",
                                    {3, "h3"}, steady_now() - waited, queue_delay};
        return execute_agent_action(context, "phone", "a1", asked);
    }

    // Declared first, so time stands still before the core and bridge are built, and the waits
    // below are exact to the millisecond.
    test::TestClock clock_{test::TestClock::Pace::Frozen};
    test::TestCore core_;
    Bridge bridge_{core_, device::remote_config_for(core_.config.data_home)};
    const Path folder_ = bridge_.account.config.state_folder;
};

TEST_F(Execution, ADeviceListThatMovedOnWinsOverWhatWasDoneBefore) {
    record_outcome(folder_, "phone", "a1", device::handled::StopSession{true});
    EXPECT_EQ(test::must(execute(request::StopSession{"chat"}, 20s)),
              wire::RpcResult(result::StopSession{true}))
        << "a repeat is answered however long it waited";

    // The state moves to head 4 while the action still carries head 3. The refusal comes although
    // a1 has a recorded outcome.
    EXPECT_TRUE(device::update_state(folder_, [](device::State& state) {
        state.head = crypto::Head{4, "h4"};
    }));
    EXPECT_EQ(test::error_of(execute(request::StopSession{"chat"})),
              "Your paired devices changed. Check the chat and try again.");
}

TEST_F(Execution, AnActionThatWaitedTooLongHereOrAtTheRelayIsNotCarriedOut) {
    const std::string busy = "Your computer was busy. This was not sent.";
    const wire::RpcRequest stop = request::StopSession{"no such chat"};
    EXPECT_EQ(test::error_of(execute(stop, 15s)), busy);
    // Here 10,001 ms and 110,000 ms at the relay add up to 120,001 ms, one more than the pair
    // below that is carried out.
    EXPECT_EQ(test::error_of(execute(stop, 10001ms, 110000ms)), busy);
    // Both stay within the limits: 14.9 s here is short of 15 s, and 10,000 ms plus 110,000 ms is
    // exactly 120 s. They get as far as the missing chat.
    for (const auto& [waited, delay] :
         {std::pair{14900ms, std::optional<std::chrono::milliseconds>()}, {10000ms, 110000ms}}) {
        const auto ran = execute(stop, waited, delay);
        EXPECT_NE(test::error_of(ran), busy);
        EXPECT_FALSE(ran) << "the chat does not exist";
    }
    EXPECT_FALSE(lookup_outcome(folder_, "phone", "a1")) << "a failure is not kept";
}

}  // namespace
}  // namespace pelko::bridge
