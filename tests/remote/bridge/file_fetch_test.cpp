/*
 * Follows the control flag of fetches as they are cancelled, replaced, superseded and released,
 * and checks the limit on how many run at once.
 */
#include <gmock/gmock.h>

#include "remote/bridge/file_fetch.h"

namespace pelko::bridge {
namespace {

using enum FetchControl;

TEST(FileFetches, APhoneCancelsOrReplacesItsOwnFetchesOnly) {
    FileFetches fetches;
    const auto first = fetches.admit("phone", "r1", "f1");
    // The request id matches the first on purpose: entries belong to a phone and its id together.
    const auto other = fetches.admit("other", "r1", "f1");
    fetches.cancel("phone", "r1");
    fetches.cancel("phone", "unknown");
    EXPECT_EQ(first->control, Cancelled);
    EXPECT_EQ(other->control, Running);

    const auto again = fetches.admit("other", "r1", "f1");
    EXPECT_EQ(other->control, Replaced) << "the same request id takes the place";
    const auto newer = fetches.admit("other", "r2", "f1");
    const auto unrelated = fetches.admit("other", "r3", "f2");
    // Reaches older fetches of the same file by the same phone; r3 asks for f2 and runs on.
    fetches.supersede_older("other", "f1", newer->sequence);
    EXPECT_EQ(again->control, Superseded);
    EXPECT_EQ(newer->control, Running);
    EXPECT_EQ(unrelated->control, Running);
    fetches.cancel("other", "r1");
    EXPECT_EQ(again->control, Cancelled) << "a cancelled fetch is not answered, superseded or not";

    const auto replaced = fetches.admit("other", "r4", "f3");
    const auto replacing = fetches.admit("other", "r4", "f3");
    // Releasing with the replaced entry must not remove the newer one under that id, or the cancel
    // below would find nothing.
    fetches.release("other", "r4", replaced);
    fetches.cancel("other", "r4");
    EXPECT_EQ(replacing->control, Cancelled) << "the newer fetch keeps its entry";
}

TEST(FileFetches, NoMoreThanSixtyFourAreUnderWay) {
    FileFetches fetches;
    std::vector<std::shared_ptr<FileFetches::Entry>> admitted;
    for (int i = 0; i < FileFetches::most_in_flight; ++i)
        admitted.push_back(fetches.admit("phone", std::to_string(i), "f"));
    // A full table admits nothing and returns null until an entry is released.
    EXPECT_EQ(fetches.admit("phone", "one more", "f"), nullptr);
    fetches.release("phone", "0", admitted[0]);
    EXPECT_NE(fetches.admit("phone", "one more", "f"), nullptr);
}

}  // namespace
}  // namespace pelko::bridge
