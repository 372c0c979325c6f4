#include <gmock/gmock.h>

#include "remote/bridge/handled_actions.h"
#include "remote/bridge/session.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::bridge {
namespace {

using test::TestClock;

TEST(CoalescedJob, FoldsRequestsIntoOneRerunAndRepeatsItselfOnlyToNewcomers) {
    int runs = 0;
    CoalescedJob job([&](Depth) { return ++runs, wire::payload::Hello{"same"}; });
    job.schedule(Depth::Full);
    job.schedule(Depth::Full);
    EXPECT_EQ(job.next_result().only_for, std::nullopt);
    EXPECT_EQ(runs, 1);

    job.schedule(Depth::Full);
    EXPECT_FALSE(with_timeout(50ms, [&] { return job.next_result(); }));

    job.schedule_for("phone");
    job.schedule_for("tablet");
    EXPECT_EQ(job.next_result().only_for, (IdSet{"phone", "tablet"}));
}

TEST(PreviewOutbox, PacesFramesAndDropsThoseOfEndedSessions) {
    TestClock clock(TestClock::Pace::Frozen);
    PreviewOutbox outbox;
    outbox.open("gone", "s1");
    outbox.open("phone", "s2");
    outbox.keep_only({"phone"});
    outbox.send({"gone", "s1", 1});
    outbox.send({"phone", "older", 2});
    outbox.send({"phone", "s2", 3, std::string(6 << 20, 'x')});
    outbox.send({"phone", "s2", 4});
    EXPECT_EQ(outbox.next_frame().seq, 3);

    const Instant start = steady_now();
    Channel<Duration> waited;
    TaskGroup tasks;
    tasks.spawn("sender", [&] {
        outbox.next_frame();
        waited.send(steady_now() - start);
    });
    for (int step = 0; step < 2; ++step) {
        tasks.spawn("let it run", [] {}).join();
        clock.advance(500ms);
    }
    EXPECT_EQ(waited.receive(), 1s);
}

TEST(SessionMemory, WatchesAndDeckTokensLapse) {
    TestClock clock(TestClock::Pace::Frozen);
    WatchedThreads threads;
    threads.watch("phone", "chat", steady_now());
    EXPECT_EQ(threads.watchers("chat", steady_now() + 299s), IdSet{"phone"});
    EXPECT_EQ(threads.watchers("chat", steady_now() + 300s), IdSet{});

    DeckReplyTokens tokens;
    for (int reply = 0; reply < 9; ++reply) tokens.issue("laptop", std::to_string(reply));
    clock.advance(89s);
    EXPECT_FALSE(tokens.is_fresh("laptop", "0"));
    EXPECT_TRUE(tokens.is_fresh("laptop", "1"));
    EXPECT_FALSE(tokens.is_fresh("desktop", "1"));
    clock.advance(1s);
    EXPECT_FALSE(tokens.is_fresh("laptop", "8"));
}

TEST(ComputerOutbox, KeepsAComputersDeckReplyForNinetySecondsAndForgetsWhoStoppedWaiting) {
    TestClock clock(TestClock::Pace::Frozen);
    ComputerOutbox outbox;
    outbox.hold_deck_reply("loft", "d1");
    outbox.hold_deck_reply("loft", "d2");
    clock.advance(89s);
    EXPECT_EQ(outbox.deck_reply("loft"), "d2");
    EXPECT_EQ(outbox.deck_reply("den"), std::nullopt);
    clock.advance(1s);
    EXPECT_EQ(outbox.deck_reply("loft"), std::nullopt);

    const auto awaited = [](Promise<ComputerOutcome> reply, std::string card) {
        return ComputerOutbox::Awaited{std::move(reply), ComputerOutbox::AwaitedAck{card}};
    };
    Promise<ComputerOutcome> kept, dropped;
    auto waiting = kept.future();
    outbox.await("loft", "e1", awaited(std::move(kept), "c1"));
    { auto gone = dropped.future(); }
    outbox.await("loft", "e2", awaited(std::move(dropped), "c2"));
    EXPECT_EQ(outbox.prune(), 1u);
    EXPECT_FALSE(outbox.take("den", "e1"));
    EXPECT_FALSE(outbox.take("loft", "e2"));
    auto taken = outbox.take("loft", "e1");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->reply.fulfil(std::nullopt));
    EXPECT_FALSE(outbox.take("loft", "e1"));
    EXPECT_EQ(waiting.wait(), ComputerOutcome(std::nullopt));
}

TEST(HandledActions, GiveTheResultAgainWithRoutinesAsTheyAreNow) {
    namespace result = wire::result;
    test::TestCore test;
    const auto again = [&](const wire::RpcResult& first) {
        record_outcome(test.home.path(), "phone", "key", outcome_from_result(first).value());
        return handled_outcome_reply(test,
                                     lookup_outcome(test.home.path(), "phone", "key").value());
    };
    for (const wire::RpcResult& first :
         std::vector<wire::RpcResult>{result::SendMessage{}, result::NewAgent{"chat"},
                                      result::SetArchived{"undo"}, result::RunRoutine{}}) {
        EXPECT_EQ(test::must(again(first)), first);
    }
    EXPECT_FALSE(outcome_from_result(result::Deck{}));
    EXPECT_FALSE(lookup_outcome(test.home.path(), "tablet", "key"));

    const result::CreateRoutine created{{.id = "r1"}};
    EXPECT_EQ(again(created).error().message,
              "That routine was already created and later removed.");
    const Routine renamed{.id = "r1", .name = "Renamed"};
    test.lock()->routine_list = {renamed};
    EXPECT_EQ(test::must(again(created)), wire::RpcResult(result::CreateRoutine{renamed}));
}

}  // namespace
}  // namespace pelko::bridge
