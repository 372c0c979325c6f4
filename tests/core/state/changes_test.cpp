/*
 * Sends chat changes into a feed and reads them back through one subscriber, to pin down which go
 * out at once, which wait and merge, and which are dropped. Where delays matter, a frozen clock
 * moves only when the test moves it, so a wait ends at a chosen step.
 */
#include "core/state/changes.h"

#include <gmock/gmock.h>

#include "tests/support/test_clock.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;

/// The chats whose changes were sent so far. A marker tells where they end.
std::vector<std::string> threads_sent(ChangeFeed& feed, ChangeSubscription& changes) {
    // The marker queues up behind what was sent so far, so the loop ends there instead of waiting
    // for a change that is still delayed.
    feed.send(RoutinesChanged{});
    std::vector<std::string> chats;
    for (auto change = changes.receive(); std::holds_alternative<ThreadChanged>(*change);
         change = changes.receive()) {
        chats.push_back(std::get<ThreadChanged>(*change).chat_id);
    }
    return chats;
}

TEST(ChangeFeed, AChatsBurstBecomesOneChangeAtOnceAndOneAtItsEnd) {
    TestClock clock(TestClock::Pace::Frozen);
    ChangeFeed feed;
    auto changes = feed.subscribe();

    for (const char* chat : {"a", "a", "b", "a"}) {
        feed.send_thread_changed(chat);
        clock.advance(100ms);
    }
    // At 0 ms "a" goes out at once, at 100 ms it has to wait, at 200 ms "b" goes out at once, and
    // at 300 ms "a" joins the change already waiting.
    EXPECT_THAT(threads_sent(feed, changes), ElementsAre("a", "b"));

    // Makes 500 ms since the first change; the two held back arrive as one.
    clock.advance(100ms);
    EXPECT_EQ(std::get<ThreadChanged>(*changes.receive()).chat_id, "a");

    clock.advance(600ms);
    feed.send_thread_changed("a");
    EXPECT_THAT(threads_sent(feed, changes), ElementsAre("a"));
}

TEST(ChangeFeed, ManyChatsKeepTheirWaitingChangesAndQuietOnesAreForgotten) {
    TestClock clock(TestClock::Pace::Frozen);
    ChangeFeed feed;
    auto changes = feed.subscribe();
    const auto named = [](std::string_view kind, int count) {
        std::vector<std::string> chats;
        for (int i = 0; i < count; ++i) chats.push_back(fmt::format("{}-{}", kind, i));
        return chats;
    };
    const auto quiet = named("quiet", 200);
    auto busy = named("busy", 100);

    for (const auto& chat : quiet) feed.send_thread_changed(chat);
    EXPECT_EQ(threads_sent(feed, changes), quiet);
    clock.advance(ChangeFeed::thread_interval);
    // More chats than are kept unswept: the busy ones' later changes wait, and come as one.
    for (int round = 0; round < 3; ++round) {
        for (const auto& chat : busy) feed.send_thread_changed(chat);
        // Round 0 goes out at once; rounds 1 and 2 fall within the interval, so the marker is
        // alone in the queue.
        EXPECT_EQ(threads_sent(feed, changes), round == 0 ? busy : std::vector<std::string>{});
    }
    clock.advance(ChangeFeed::thread_interval);
    std::vector<std::string> delayed;
    while (delayed.size() < busy.size()) {
        delayed.push_back(std::get<ThreadChanged>(*changes.receive()).chat_id);
    }
    // The order of the delayed changes is left open, so both lists are sorted.
    std::ranges::sort(delayed);
    std::ranges::sort(busy);
    EXPECT_EQ(delayed, busy);

    feed.send_thread_changed("quiet-7");
    feed.send_thread_changed("quiet-7");
    EXPECT_THAT(threads_sent(feed, changes), ElementsAre("quiet-7"));
}

TEST(ChangeFeed, ASlowSubscriberIsToldOnceAndGoesOnWithTheOldestChangeKept) {
    ChangeFeed feed;
    auto changes = feed.subscribe();
    // Two too many push out "0" and "1"; the notice of that is read first, then "2".
    for (size_t i = 0; i < ChangeFeed::unread_limit + 2; ++i) {
        feed.send(ThreadChanged{std::to_string(i)});
    }
    EXPECT_TRUE(std::holds_alternative<ChangesMissed>(*changes.receive()));
    EXPECT_EQ(std::get<ThreadChanged>(*changes.receive()).chat_id, "2");
}

TEST(ChangeFeed, ClosingEndsSubscriptionsAndDropsWhatWasDelayed) {
    TestClock clock(TestClock::Pace::Frozen);
    ChangeFeed feed;
    auto changes = feed.subscribe();
    feed.send_thread_changed("a");
    feed.send_thread_changed("a");
    feed.close();
    clock.advance(1s);

    // The first "a" was queued before the close and can still be read; the second was waiting and
    // never comes, so the end follows.
    EXPECT_TRUE(changes.receive());
    EXPECT_FALSE(changes.receive());
    EXPECT_FALSE(feed.subscribe().receive());
}

}  // namespace
}  // namespace pelko::test
