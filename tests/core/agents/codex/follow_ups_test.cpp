#include "core/agents/codex/state.h"
#include "core/replies/send.h"
#include "tests/core/agents/codex/outside_chat.h"
#include "tests/support/results.h"

namespace pelko::codex {
namespace {

using testing::ElementsAre;
using testing::Field;
using testing::HasSubstr;

// A follow-up that Codex's own queue is still taking when Pelko closes comes back once: on a
// notice that its delivery is not confirmed, as Codex may have it by then, and no longer in its
// queue after the restart, which keeps the others.
TEST_F(OutsideChat, AFollowUpThatIsBeingSentWhenPelkoClosesComesBackOnce) {
    test.home.write_script("bin/codex", "sleep 1; exit 1");
    test.start();
    send("Stop", {{"last_assistant_message", "Done."}});
    test.lock()->chats.follow_ups["T"].items = {
        {.id = "f", .text = "Queued", .status = FollowUpStatus::Sending},
        {.id = "g", .text = "Later", .timing = FollowUpTiming::WhenFinished}};
    test::must(replies::send_session_note(test, "T", {.text = "Queued", .follow_up_id = "f"}));
    ASSERT_TRUE(test::eventually([&] { return !test.lock()->codex->queueing.empty(); }));
    test.stop();

    std::vector<std::string> given_back;
    for (const auto& card : chat().cards()) {
        if (card.body && card.body->contains("Queued")) given_back.push_back(*card.body);
    }
    EXPECT_THAT(given_back, ElementsAre(HasSubstr("Check the chat before sending again.")));
    EXPECT_THAT(test.lock()->chats.follow_ups["T"].items,
                ElementsAre(Field(&FollowUp::text, "Later")));
}

}  // namespace
}  // namespace pelko::codex
