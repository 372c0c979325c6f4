/*
 * Walks change_update through the phases of a host update: an accepted call moves the watch into
 * or out of waiting, and a call that does not fit the version or phase gets the message in `gone`.
 */
#include <gmock/gmock.h>

#include "remote/bridge/quick_requests.h"
#include "tests/support/results.h"

namespace pelko::bridge {
namespace {

using test::error_of;
using namespace wire::phase;

constexpr std::string_view gone = "This update is no longer available. Check Settings.";

// Needs a known update, since the current value is dereferenced unchecked.
wire::UpdatePhase phase_of(const HostUpdateWatch& watch) {
    return watch.current()->phase;
}

TEST(UpdateRequests, AnUpdateStartsAndStopsOnlyForItsVersionAndPhase) {
    HostUpdateWatch watch;
    EXPECT_EQ(error_of(change_update(watch, "2.0", true)), gone) << "no update is known";

    watch.update([](auto& value) { value = wire::HostUpdate{.phase = Ready{"2.0"}}; });
    EXPECT_EQ(error_of(change_update(watch, "3.0", true)), gone);
    EXPECT_EQ(error_of(change_update(watch, "2.0", false)), gone) << "nothing waits";
    // True asks for the update and turns Ready into Waiting; false withdraws that and restores
    // Ready.
    EXPECT_TRUE(change_update(watch, "2.0", true));
    EXPECT_EQ(phase_of(watch), wire::UpdatePhase(Waiting{"2.0"}));
    EXPECT_EQ(error_of(change_update(watch, "2.0", true)), gone) << "it waits already";
    EXPECT_TRUE(change_update(watch, "2.0", false));
    EXPECT_EQ(phase_of(watch), wire::UpdatePhase(Ready{"2.0"}));

    // A failed update may be asked for again, and its error text is dropped on the way to Waiting.
    watch.update([](auto& value) { value->phase = Failed{"2.0", "disk full"}; });
    EXPECT_TRUE(change_update(watch, "2.0", true));
    EXPECT_EQ(phase_of(watch), wire::UpdatePhase(Waiting{"2.0"}));
    watch.update([](auto& value) { value->phase = Installing{"2.0"}; });
    EXPECT_EQ(error_of(change_update(watch, "2.0", true)), gone);
}

}  // namespace
}  // namespace pelko::bridge
