#include "core/state/opener.h"

#include <gmock/gmock.h>

#include "base/channel.h"
#include "base/runtime.h"
#include "tests/support/results.h"

namespace pelko::inline state {
namespace {

using namespace std::chrono_literals;

// The desktop may take a moment to answer an opening, and another one meanwhile is not kept
// waiting for that answer.
TEST(Opener, AnOpeningThatAwaitsTheDesktopHoldsUpNoOther) {
    Opener opener;
    const Channel<std::string> began;
    const Channel<std::string> opened;
    opener.install([began, opened](const std::string& target) -> Result<void> {
        began.send(target);
        if (target == "first" && !with_timeout(10s, [&] { return opened.receive(); }))
            return fail("the other opening waited for this one");
        opened.send(target);
        return {};
    });
    Result<void> first = fail("not done");
    TaskGroup openings;
    openings.spawn("first opening", [&] { first = opener.open("first"); });
    ASSERT_EQ(began.receive(), "first");
    test::must(opener.open("second"));
    openings.join();
    test::must(first);
    EXPECT_EQ(opened.try_receive(), "first");
}

}  // namespace
}  // namespace pelko::inline state
