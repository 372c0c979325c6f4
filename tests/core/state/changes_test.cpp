#include "core/state/changes.h"

#include <gmock/gmock.h>

#include "tests/support/test_clock.h"

namespace pelko::test {
namespace {

using testing::ElementsAre;

/// The chats whose changes were sent so far. A marker tells where they end.
std::vector<std::string> threads_sent(ChangeFeed& feed, ChangeSubscription& changes) {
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
    EXPECT_THAT(threads_sent(feed, changes), ElementsAre("a", "b"));

    clock.advance(100ms);
    EXPECT_EQ(std::get<ThreadChanged>(*changes.receive()).chat_id, "a");

    clock.advance(600ms);
    feed.send_thread_changed("a");
    EXPECT_THAT(threads_sent(feed, changes), ElementsAre("a"));
}

TEST(ChangeFeed, ASlowSubscriberIsToldOnceAndGoesOnWithTheOldestChangeKept) {
    ChangeFeed feed;
    auto changes = feed.subscribe();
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

    EXPECT_TRUE(changes.receive());
    EXPECT_FALSE(changes.receive());
    EXPECT_FALSE(feed.subscribe().receive());
}

}  // namespace
}  // namespace pelko::test
