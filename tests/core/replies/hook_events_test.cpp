#include "core/replies/hook_events.h"

#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "core/records/persisted.h"
#include "core/sessions/hook_chats.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::replies {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::Field;

const json::Value make = json::Object{{"command", "make"}};

// The agent goes on once its hook has heard back, and never tells of that card again: saved only
// after the usual delay, a card would be lost to a kill in between.
TEST(HookEvents, ACardThatAnEventBringsIsOnDiskBeforeTheHookHearsBack) {
    const json::Object tool{{"tool_name", "Bash"}, {"tool_input", make}};
    const struct {
        std::string_view agent;
        std::string_view event;
        json::Object members;
        bool is_stopped = false;
        bool follows_a_card = false;
    } cases[] = {
        {"claude", "Stop", {{"last_assistant_message", "It builds."}}},
        // With no prompt in between, the card takes the place of the one before.
        {"claude", "Stop", {{"last_assistant_message", "It builds."}}, false, true},
        {"claude", "StopFailure", {{"error", "rate_limit"}}},
        // The stop is refused to the next tool, and leaves a card in place of the turn.
        {"claude", "PreToolUse", tool, true},
        {"codex", "Stop", {{"last_assistant_message", "It builds."}}},
    };
    for (const auto& [agent, event, members, is_stopped, follows_a_card] : cases) {
        SCOPED_TRACE(fmt::format("{} {}", agent, event));
        test::TestCore test;
        test.config.persist_debounce = 1h;
        const test::HookedChat chat{test.core(), test.home.path(), "chat", std::string(agent)};
        const auto saved = [&] { return test.home.read(test.config.state_file()); };
        const auto before = saved();

        chat.send("UserPromptSubmit", {{"prompt", "Build it"}, {"turn_id", "t1"}});
        chat.tool_event("PreToolUse", "Bash", make, {{"turn_id", "t1"}});
        if (is_stopped) {
            test::must(sessions::stop_chat_turn(test.lock(), chat.id, wall_now()));
            chat.tool_event("PreToolUse", "Bash", make);
            chat.tool_event("PostToolUse", "Bash", make);
        }
        // What brings no card waits for the delay, and costs the agent no write.
        EXPECT_EQ(saved(), before);
        if (follows_a_card) chat.send("Stop", {{"last_assistant_message", "It is building."}});

        auto members_of_turn = members;
        members_of_turn.set("turn_id", "t1");
        chat.send(event, members_of_turn);
        const auto card = chat.card();
        const auto deck = test.saved_state().deck;
        EXPECT_THAT(deck, ElementsAre(AllOf(Field(&Card::id, card.id),
                                            Field(&Card::created_at, card.created_at))));
    }
}

// A request ends with the agent's process, so the state file never holds its card: the agent that
// waits on it is not kept waiting for a write as well.
TEST(HookEvents, ARequestCostsTheAgentNoWrite) {
    const json::Object tool{{"tool_name", "Bash"}, {"tool_input", make}, {"turn_id", "t1"}};
    for (const std::string agent : {"claude", "codex"}) {
        SCOPED_TRACE(agent);
        test::TestCore test;
        test.config.persist_debounce = 1h;
        test.config.codex_frontmost = false;
        const test::HookedChat chat{test.core(), test.home.path(), "chat", agent};
        const auto before = test.home.read(test.config.state_file());

        auto asked = chat.send("PermissionRequest", tool);
        EXPECT_TRUE(asked.is_held());
        EXPECT_EQ(chat.card().kind, CardKind::Permission);
        EXPECT_EQ(test.home.read(test.config.state_file()), before);
    }
}

}  // namespace
}  // namespace pelko::replies
