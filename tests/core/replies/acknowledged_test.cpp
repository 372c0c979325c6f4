// What the window or a phone is told was taken is on disk by then: Pelko killed right after the
// call returns, and started again on the same folder, still has it, or gives it back on a notice
// that says what happened.

#include <gmock/gmock.h>

#include "core/replies/answers.h"
#include "core/replies/follow_ups.h"
#include "core/replies/remote_cards.h"
#include "core/replies/send.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::replies {
namespace {

using namespace testing;
using test::must;

constexpr std::string_view words = "Not in the build folder";
const std::string unsent =
    "Pelko closed before your reply was sent. What you wrote: “" + std::string(words) + "”";

class Acknowledged : public Test {
protected:
    test::HookedChat chat(std::string id = "chat") {
        return {.core = test.core(), .cwd = test.home.path(), .id = std::move(id)};
    }

    /// A request held for its hook, or the card of a finished turn.
    Card asked(const test::HookedChat& chat, bool request) {
        if (request) {
            chat.request("Bash", json::Object{{"command", "make"}});
        } else {
            chat.end_turn("Done.");
        }
        return chat.card();
    }
    Answer with_words(const Card& card) {
        const bool request = card.kind == CardKind::Permission;
        return {
            .card_id = card.id, .action = request ? "deny" : "reply", .note = std::string(words)};
    }

    test::TestClock clock;  // The undo window stays open.
    test::TestCore test;
};

TEST_F(Acknowledged, AnAnswerAndItsUndoOutliveAKill) {
    int chats = 0;
    for (const bool request : {true, false}) {
        for (const bool phone : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, from {}", request ? "a request" : "a finished card",
                                     phone ? "a phone" : "the window"));
            const auto answered = fmt::format("answered-{}", ++chats);
            const auto card = asked(chat(answered), request);
            if (phone) {
                ASSERT_EQ(core_remote_answer(test, with_words(card), std::nullopt),
                          RemoteAnswerStatus::Applied);
            } else {
                must(core_answer(test, with_words(card)));
            }
            test.kill();
            EXPECT_THAT(chat(answered).bodies_with(words), ElementsAre(unsent));

            // Taken back, the words are the card's draft, or words that never left Pelko where
            // the state file does not keep the card.
            const auto undone = fmt::format("undone-{}", chats);
            const auto again = asked(chat(undone), request);
            must(core_answer(test, with_words(again)));
            if (phone) {
                EXPECT_TRUE(core_remote_undo(test, again.id));
            } else {
                core_undo(test);
            }
            test.kill();
            if (request) {
                EXPECT_THAT(chat(undone).bodies_with(words), ElementsAre(unsent));
            } else {
                EXPECT_THAT(chat(undone).cards(),
                            ElementsAre(Field(&Card::draft, Optional(std::string(words)))));
            }
        }
    }
}

TEST_F(Acknowledged, AMessageAndAFollowUpOutliveAKill) {
    chat().send("UserPromptSubmit", {{"prompt", "Build it"}});
    chat().tool_event("PreToolUse", "Bash", json::Object{{"command", "make"}});
    must(core_send_message(test, chat().id, words, SendMode::NextStep));
    test.kill();
    EXPECT_THAT(chat().bodies_with(words), ElementsAre(unsent));

    const auto queued = chat("queued");
    queued.send("UserPromptSubmit", {{"prompt", "Build it"}, {"prompt_id", "p1"}});
    queued.tool_event("PreToolUse", "Bash", json::Object{{"command", "make"}});
    const auto turn = chat_follow_ups_view(test.lock(), queued.id)->turn_id;
    must(core_follow_up(test, queued.id,
                        AddFollowUp{std::string(words), FollowUpTiming::WhenFinished, turn}));
    test.kill();
    EXPECT_THAT(test.lock()->chats.follow_ups[queued.id].items,
                ElementsAre(Field(&FollowUp::text, words)));
}

}  // namespace
}  // namespace pelko::replies
