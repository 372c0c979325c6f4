#include <gmock/gmock.h>

#include <functional>

#include "base/json/codec.h"
#include "core/replies/answers.h"
#include "core/sessions/hook_chats.h"
#include "core/store/cards.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"
#include "tests/support/rollout_lines.h"
#include "tests/support/test_clock.h"

// What the user writes on a request's card reaches the agent, or comes back to the user on a
// notice, whatever road the answer takes: never neither, and never both.
namespace pelko::replies {
namespace {

using testing::HasSubstr;

constexpr std::string_view note = "Not on main";
const json::Value run_tests = json::Object{{"command", "make test"}};

/// One agent's hook protocol: how its chat asks for permission and tells of a call that ran.
struct Protocol {
    std::string_view agent;
    std::string_view chat_id;
};

constexpr Protocol protocols[] = {{"claude", "chat"}, {"codex", "T"}};

class Words : public testing::TestWithParam<Protocol> {
public:
    Words() { test.config.codex_frontmost = false; }

    test::HookedChat chat() {
        return {test.core(), test.home.path(), std::string(GetParam().chat_id),
                std::string(GetParam().agent)};
    }
    bool is_codex() const { return GetParam().agent == "codex"; }

    json::Object turn_members(json::Object members = {}) const {
        if (!is_codex()) return members;
        members.set("turn_id", "t1");
        members.set("transcript_path", rollout.native());
        return members;
    }
    test::HookRun tool_event(std::string_view event) {
        return chat().tool_event(event, "Bash", run_tests, turn_members());
    }

    /// Starts a turn whose agent asks to run the tests, and denies it with the note. The answer
    /// is held for its undo window.
    test::HookRun ask_and_deny() {
        if (is_codex()) {
            test.home.write(rollout, test::rollout::meta("T", "codex-tui", "cli"));
        }
        chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p1"}}));
        auto asked = tool_event("PermissionRequest");
        EXPECT_TRUE(asked.is_held());
        test::must(core_answer(
            test, {.card_id = chat().card().id, .action = "deny", .note = std::string(note)}));
        return asked;
    }

    void end_undo_window() {
        clock.advance(test.config.undo_window);
        core_tick(test);
    }

    /// The notices of the chat that give the note back.
    int given_back() {
        int count = 0;
        for (const Card& card : chat().cards()) {
            if (card.body && card.body->contains("What you wrote: “" + std::string(note) + "”"))
                ++count;
        }
        return count;
    }

    test::TestClock clock;
    test::TestCore test;
    const Path rollout =
        test.config.codex_home / "sessions/2025/01/02/rollout-2025-01-02T03-04-05-T.jsonl";
};

/// Whether the hook carried the note to its agent, as its reply shows and its connection told.
bool carried(test::HookRun& asked, bool told_read) {
    if (asked.is_held() || !told_read) return false;
    return json::to_text(asked.output()).contains(note);
}

struct Road {
    std::string_view name;
    /// Takes the answer its way; true when the hook's connection told that it read its reply.
    std::function<bool(Words&, test::HookRun&)> go;
    /// The reason on the notice, for words that come back.
    std::optional<std::string_view> reason;
};

TEST_P(Words, EndDeliveredOrGivenBackByEveryRoad) {
    const auto hook_reads = [](Words& words, test::HookRun& asked) {
        words.end_undo_window();
        sessions::settle_reply_hand_over(words.test, asked.connection, true);
        return true;
    };
    const Road roads[] = {
        {"the hook reads it", hook_reads, std::nullopt},
        {"the hook cannot hand it on",
         [](Words& words, test::HookRun& asked) {
             words.end_undo_window();
             sessions::settle_reply_hand_over(words.test, asked.connection, false);
             return false;
         },
         "It stopped waiting before your answer reached it."},
        {"the hook goes in the undo window",
         [](Words& words, test::HookRun& asked) {
             sessions::release_hook_connection(words.test, asked.connection);
             words.end_undo_window();
             return false;
         },
         "It stopped waiting before your answer reached it."},
        {"the call is answered in the agent's own window",
         [](Words& words, test::HookRun& asked) {
             words.tool_event("PostToolUse");
             sessions::release_hook_connection(words.test, asked.connection);
             words.end_undo_window();
             return false;
         },
         "It was answered in its own window before your answer reached it."},
        {"Pelko closes in the undo window",
         [](Words& words, test::HookRun&) {
             words.test.stop();
             return false;
         },
         "Pelko closed before your reply was sent."},
        {"Pelko is killed in the undo window",
         [](Words& words, test::HookRun&) {
             words.test.kill();
             return false;
         },
         "Pelko closed before your reply was sent."},
        {"a second answer comes from another window",
         [hook_reads](Words& words, test::HookRun& asked) {
             const auto card_id = words.test.lock()->store.held->card.id;
             EXPECT_EQ(test::error_of(core_answer(
                           words.test,
                           {.card_id = card_id, .action = "deny", .note = "Use the other branch"})),
                       card_changed_refusal);
             return hook_reads(words, asked);
         },
         std::nullopt},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        auto asked = ask_and_deny();
        const bool told_read = road.go(*this, asked);
        const bool delivered = carried(asked, told_read);
        EXPECT_EQ(delivered + given_back(), 1);
        EXPECT_EQ(delivered, !road.reason);
        if (road.reason) {
            EXPECT_THAT(chat().cards().back().body.value(), HasSubstr(*road.reason));
        }

        // Nothing of the note stays on its way, to come back once more after a kill.
        test.kill();
        EXPECT_EQ(delivered + given_back(), 1);
        for (const Card& card : chat().cards()) store_remove_card(test.lock()->store, card.id);
        chat().send("SessionEnd");
    }
}

INSTANTIATE_TEST_SUITE_P(BothHookProtocols, Words, testing::ValuesIn(protocols),
                         [](const auto& info) { return std::string(info.param.agent); });

}  // namespace
}  // namespace pelko::replies
