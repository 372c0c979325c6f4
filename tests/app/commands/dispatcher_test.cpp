/*
 * Registers small commands on a dispatcher and checks how it turns calls into replies: reading
 * arguments, carrying bytes and channels, answering changes with the state, and stopping. Commands
 * are added by the tests themselves, so a failure points to the dispatcher and not to a real
 * command. Most calls go through start, which gives a future, or call, which waits for it and
 * flattens the reply to text. The tests of channels and of the order of states dispatch directly,
 * because they watch when callbacks run.
 */
#include "app/commands/dispatcher.h"

#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

#include "remote/wire/computer_command.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::commands {
namespace {

using testing::HasSubstr;

class Dispatch : public testing::Test {
protected:
    Future<Reply> start(Call call) {
        // The future has to be taken before the promise moves into the callback. The callback is
        // mutable because fulfilling changes the promise that it holds.
        Promise<Reply> reply;
        auto future = reply.future();
        commands.dispatch(std::move(call), [reply = std::move(reply)](Reply given) mutable {
            reply.fulfil(std::move(given));
        });
        return future;
    }

    /// The reply's JSON text, or its error.
    std::string call(std::string name, std::string_view arguments = "{}") {
        // Fits commands that answer JSON; for a reply of bytes std::get would throw, so those
        // tests use start.
        const auto reply = *start({std::move(name), test::must(json::parse(arguments))}).wait();
        return reply ? std::get<JsonText>(*reply).text : reply.error().message;
    }

    // Must outlive the dispatcher below, which is built from its core; members are destroyed in
    // reverse order.
    test::TestCore test;
    Dispatcher commands{test.core()};
};

TEST_F(Dispatch, ReadsArgumentsInOrderAndRefusesAtTheFirstFault) {
    // The names at the end match the handler's parameters by position. An optional parameter may
    // be absent or null, which here gives the limit 50. The answer is not used by the handler, so
    // it matters only for the errors in reading it.
    commands.add(
        "page",
        [](const std::string& id, std::optional<std::uint32_t> limit, std::optional<Answer>) {
            return std::vector{id, std::to_string(limit.value_or(50))};
        },
        "sessionId", "limit", "answer");

    // The third case has two faults, no sessionId and a limit of -1, and the error names
    // sessionId, because arguments are read in the order of the parameters and not of the JSON.
    // The first case shows that an unknown member is ignored.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"sessionId":"a","limit":2,"unknown":1})", R"(["a","2"])"},
        {R"({"sessionId":"a","limit":null})", R"(["a","50"])"},
        {R"({"limit":-1})",
         "invalid args `sessionId` for command `page`: command page missing required key "
         "sessionId"},
        {R"({"sessionId":null})",
         "invalid args `sessionId` for command `page`: invalid type: null, expected a string"},
        {R"({"sessionId":"a","limit":-1})",
         "invalid args `limit` for command `page`: invalid value: integer `-1`, expected u32"},
        {R"({"sessionId":"a","answer":{"cardId":"c"}})",
         "invalid args `answer` for command `page`: missing field `action`"},
        {R"({"sessionId":"a","answer":{"cardId":"c","action":"skip","returnAt":"notadate"}})",
         "invalid args `answer` for command `page`: invalid value: string \"notadate\", expected "
         "an "
         "RFC 3339 formatted date and time string"},
    };
    for (const auto& [arguments, expected] : cases) EXPECT_EQ(call("page", arguments), expected);
    EXPECT_EQ(call("Page"), "Command Page not found");

    // Inside a record told by its tag, too.
    commands.add(
        "relay", [](const wire::ComputerCommand&) { return std::string("sent"); }, "command");
    // The fault lies in a field two levels down, yet the error names the argument at the top,
    // `command`.
    EXPECT_EQ(call("relay", R"({"command":{"op":"answer","revision":"r",)"
                            R"("answer":{"cardId":"c","action":"skip","returnAt":"soon"}}})"),
              "invalid args `command` for command `relay`: invalid value: string \"soon\", "
              "expected an RFC 3339 formatted date and time string");
    EXPECT_THAT(
        test::error_of(*start({.name = "page", .body = "raw"}).wait()),
        HasSubstr("expected a value for key sessionId but the IPC call used a bytes payload"));
}

TEST_F(Dispatch, CarriesBodiesAndChannels) {
    // A handler that takes the whole call needs no argument names. It joins the body “raw ” and
    // the window “edge” to “raw edge”; the call must have a body, as it is dereferenced.
    commands.add("echo", [](const Call& call) { return Bytes{*call.body + call.window}; });
    commands.add_immediate(
        "listen", [](const EventChannel& events) { events.send("1"); }, "events");

    const auto echoed = start({.name = "echo", .body = "raw ", .window = "edge"}).wait();
    EXPECT_EQ(std::get<Bytes>(**echoed).bytes, "raw edge");

    // Filled by three callbacks without a lock and read as soon as dispatch returns. That rests on
    // add_immediate running the handler within dispatch; a command added with add would need a
    // wait here.
    std::vector<std::string> happened;
    commands.dispatch(
        {.name = "listen",
         .arguments = json::Object{{"events", "__CHANNEL__:7"}},
         .send_to_channel = [&](auto id,
                                auto text) { happened.push_back(fmt::format("{}: {}", id, text)); },
         .close_channel = [&](auto id) { happened.push_back(fmt::format("{}: end", id)); }},
        [&](const Reply& reply) { happened.push_back(std::get<JsonText>(*reply).text); });
    // The page lets go of its handler once the command holds the channel no more.
    EXPECT_THAT(happened, testing::UnorderedElementsAre("7: 1", "7: end", "null"));
    // The place of the reply is left open, but the channel must not be closed before its message
    // has gone out.
    EXPECT_LT(std::ranges::find(happened, "7: 1"), std::ranges::find(happened, "7: end"));
    EXPECT_EQ(call("listen", R"({"events":"7"})"),
              "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format");
}

TEST_F(Dispatch, AChangeAnswersWithTheStateOrItsError) {
    // The handler gives success or an error and no value; on success the dispatcher answers with
    // the whole state, in which the new count must already show.
    commands.add_change(
        "count",
        [&](bool allowed) -> Result<void> {
            if (!allowed) return fail("Not now.");
            test.lock()->store.answered_today = 7;
            return {};
        },
        "allowed");
    EXPECT_EQ(call("count", R"({"allowed":false})"), "Not now.");
    EXPECT_THAT(call("count", R"({"allowed":true})"), HasSubstr(R"("answeredToday":7)"));
}

// However long an event of the state takes to go out, a reply with a later state comes after it.
TEST_F(Dispatch, NoStateGoesOutAfterALaterOne) {
    commands.add_change("count", [&] { ++test.lock()->store.answered_today; });
    std::mutex mutex;
    std::condition_variable handed_more;
    std::vector<std::string> handed;
    // Called from the event's thread and from the reply, hence the lock. The state is told by its
    // count: 1 after the change, anything else before it.
    const auto hand = [&](std::string_view state) {
        std::lock_guard lock(mutex);
        handed.emplace_back(state.contains(R"("answeredToday":1)") ? "later" : "earlier");
        handed_more.notify_all();
    };
    // The result is dropped; the call is there so that a state from before the change has been
    // made.
    current_snapshot(test.core());

    TaskGroup events;
    Signal going_out;
    events.spawn("event", [&] {
        run_blocking([&] {
            commands.with_newest_state([&](const SharedSnapshot& newest) {
                // Raised inside the callback, so the change below is dispatched while the older
                // state is still on its way out.
                going_out.raise();
                // Long enough for a reply that does not wait for it to overtake it.
                std::unique_lock lock(mutex);
                // With the right order nothing is handed over meanwhile and the wait runs its full
                // 500 ms. A reply that overtakes ends it early and puts “later” first, which fails
                // the test.
                handed_more.wait_for(lock, 500ms, [&] { return !handed.empty(); });
                // hand locks the same mutex, which is not recursive, so it must be free by then.
                lock.unlock();
                hand(newest->json);
            });
        });
    });
    going_out.wait();
    Signal replied;
    commands.dispatch({.name = "count"}, [&](const Reply& reply) {
        hand(std::get<JsonText>(*reply).text);
        replied.raise();
    });
    replied.wait();
    // Both the reply and the event have finished from here on, so the list can be read without the
    // lock.
    events.join();
    EXPECT_THAT(handed, testing::ElementsAre("earlier", "later"));
}

TEST_F(Dispatch, EveryCallIsAnsweredWhateverBecomesOfIt) {
    commands.add("crash", [] { run_blocking([] { throw std::runtime_error("a bug"); }); });
    commands.add("hang", [] { sleep_for(1h); });

    // Started before the crash and still open after it, which shows that one failing command does
    // not disturb another.
    auto hanging = start({.name = "hang"});
    EXPECT_EQ(call("crash"), "Command crash failed: a bug");
    commands.stop();
    // Stopping answers the open call at once instead of waiting out its hour; a call made
    // afterwards gets the same error.
    EXPECT_EQ(test::error_of(*hanging.wait()), "Pelko is shutting down.");
    EXPECT_EQ(call("hang"), "Pelko is shutting down.");
}

}  // namespace
}  // namespace pelko::commands
