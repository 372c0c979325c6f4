/*
 * Sends 1 to 4 through a broadcast made with 2: the subscriber that reads nothing gets one
 * nullopt, then 5, without the numbers it missed.
 */
#include "base/broadcast.h"

#include <gmock/gmock.h>

namespace pelko {
namespace {

TEST(Broadcast, TellsOnlyTheSubscriberThatFellBehindOfAGap) {
    Broadcast<int> numbers(2);
    auto prompt = numbers.subscribe();
    auto slow = numbers.subscribe();
    for (int number = 1; number <= 4; ++number) {
        numbers.send(number);
        EXPECT_EQ(prompt.receive(), number);
    }
    EXPECT_EQ(slow.receive(), std::nullopt);
    numbers.send(5);
    EXPECT_EQ(slow.receive(), 5);
}

}  // namespace
}  // namespace pelko
