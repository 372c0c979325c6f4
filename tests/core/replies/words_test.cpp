#include <gmock/gmock.h>

#include <functional>

#include "base/json/codec.h"
#include "core/replies/answers.h"
#include "core/replies/send.h"
#include "core/replies/stop.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/state.h"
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

using testing::ElementsAre;
using testing::HasSubstr;
using Stage = sessions::Words::Stage;

constexpr std::string_view note = "Not on main";
const json::Value run_tests = json::Object{{"command", "make test"}};

/// How many notices of the chat give back these words.
int given_back(const test::HookedChat& chat, std::string_view text) {
    const auto gives_back = [&](const Card& card) {
        return card.body && card.body->contains("What you wrote: “" + std::string(text) + "”");
    };
    return int(std::ranges::count_if(chat.cards(), gives_back));
}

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
    // What the agent does in the undo window, after which its hook goes.
    const auto hook_goes_after = [](std::function<void(Words&)> meanwhile) {
        return [meanwhile](Words& words, test::HookRun& asked) {
            meanwhile(words);
            sessions::release_hook_connection(words.test, asked.connection);
            words.end_undo_window();
            return false;
        };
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
        {"the hook goes in the undo window", hook_goes_after([](Words&) {}),
         "It stopped waiting before your answer reached it."},
        {"the call is answered in the agent's own window",
         hook_goes_after([](Words& words) { words.tool_event("PostToolUse"); }),
         "It was answered in its own window before your answer reached it."},
        {"the turn ends in the undo window", hook_goes_after([](Words& words) {
             words.chat().send("Stop", words.turn_members({{"prompt_id", "p1"}}));
         }),
         "It took the question back before your answer reached it."},
        {"Pelko shuts down in the undo window",
         [](Words& words, test::HookRun&) {
             words.test.stop();
             return false;
         },
         "Pelko closed before it could confirm delivery."},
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
        test.start();
        auto asked = ask_and_deny();
        const bool told_read = road.go(*this, asked);
        const bool delivered = carried(asked, told_read);
        EXPECT_EQ(delivered + given_back(chat(), note), 1);
        EXPECT_EQ(delivered, !road.reason);
        for (const Card& card : chat().cards()) {
            const auto said = card.title + ' ' + card.body.value_or("");
            if (road.reason && said.contains(note)) {
                EXPECT_THAT(said, HasSubstr(*road.reason));
            }
        }

        // Nothing of the note stays on its way, to come back once more after a kill.
        test.kill();
        EXPECT_EQ(delivered + given_back(chat(), note), 1);
        for (const Card& card : chat().cards()) store_remove_card(test.lock()->store, card.id);
        chat().send("SessionEnd");
    }
}

// The held answer keeps no copy of its note: the record holds it, and the answer that goes out
// carries that same entry on into its hook's answer.
TEST_P(Words, AHeldNoteLivesInTheRecordAndGoesOnAsTheSameEntry) {
    test.start();
    auto asked = ask_and_deny();
    const auto entry_of = [&](sessions::Words::Id id) {
        auto state = test.lock();
        EXPECT_EQ(state->sessions->words.entries().size(), 1);
        const auto* entry = state->sessions->words.find(id);
        return entry ? std::optional(*entry) : std::nullopt;
    };
    const auto held = test.lock()->store.held.value();
    EXPECT_EQ(held.answer.note, std::nullopt);
    ASSERT_TRUE(held.words);
    const auto holding = entry_of(*held.words);
    ASSERT_TRUE(holding);
    EXPECT_EQ(holding->stage, Stage::Held);
    EXPECT_EQ(holding->text, note);
    EXPECT_EQ(holding->chat_id, GetParam().chat_id);

    end_undo_window();
    const auto carrying = entry_of(*held.words);
    ASSERT_TRUE(carrying);
    EXPECT_EQ(carrying->stage, Stage::InHooks);
    EXPECT_THAT(carrying->connections, ElementsAre(asked.connection));

    sessions::settle_reply_hand_over(test, asked.connection, true);
    EXPECT_TRUE(carried(asked, true));
    EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
}

// Taken back, the note is the user's again on the card that returns: nothing goes to the agent,
// nothing comes back on a notice, and a kill after leaves nothing in the state file to give back.
TEST_P(Words, AnAnswerTakenBackLeavesNothingOnItsWay) {
    test.start();
    auto asked = ask_and_deny();
    core_undo(test);
    EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
    EXPECT_EQ(chat().card().kind, CardKind::Permission);

    end_undo_window();
    EXPECT_TRUE(asked.is_held());
    test.kill();
    EXPECT_EQ(given_back(chat(), note), 0);
}

// Words that a road let go with their held card, settling nothing, come back at the next tick
// rather than stay on their way for ever.
TEST_P(Words, HeldWordsLetGoWithTheirCardComeBackAtTheNextTick) {
    test.start();
    auto asked = ask_and_deny();
    {
        auto state = test.lock();
        store_remove_card(state->store, std::string(state->store.held->card.id));
    }
    core_tick(test);
    EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
    EXPECT_EQ(given_back(chat(), note), 1);
    test.kill();
    EXPECT_EQ(given_back(chat(), note), 1);
}

struct MessageRoad {
    std::string_view name;
    /// Whether the message goes in at a request that the agent waits on, or at its next step.
    bool refuses_request = false;
    /// Takes the message its way; gives what the hook printed that told it read its reply.
    std::function<std::optional<std::string>(Words&, test::HookRun& asked)> go;
};

// A message that the user writes while the agent works goes in as the refusal of a tool call.
TEST_P(Words, AMessageEndsDeliveredOrGivenBackByEveryRoad) {
    constexpr std::string_view message = "Run the linter first";
    const auto unread = [](Words& words, test::HookRun& hook) -> std::optional<std::string> {
        sessions::settle_reply_hand_over(words.test, hook.connection, false);
        return std::nullopt;
    };
    const auto gone = [](Words& words, test::HookRun& hook) -> std::optional<std::string> {
        sessions::release_hook_connection(words.test, hook.connection);
        return std::nullopt;
    };
    const auto closes = [](Words& words, test::HookRun&) -> std::optional<std::string> {
        words.test.stop();
        return std::nullopt;
    };
    const auto killed = [](Words& words, test::HookRun&) -> std::optional<std::string> {
        words.test.kill();
        return std::nullopt;
    };
    // Claude Code's hook asks for the call to be put to the user, whose answer then refuses it;
    // that of Codex refuses it at once.
    const auto at_next_step = [](const auto& then) {
        return [then](Words& words, test::HookRun&) {
            auto next = words.tool_event("PreToolUse");
            if (words.is_codex()) return then(words, next);
            auto asked = words.tool_event("PermissionRequest");
            return then(words, asked);
        };
    };
    const auto read = [](Words& words, test::HookRun& hook) -> std::optional<std::string> {
        sessions::settle_reply_hand_over(words.test, hook.connection, true);
        return json::to_text(hook.output());
    };
    const MessageRoad roads[] = {
        {"the held hook reads it", true, read},
        {"the held hook cannot hand it on", true, unread},
        {"the held hook goes", true, gone},
        {"Pelko shuts down before the held hook tells", true, closes},
        {"Pelko is killed before the held hook tells", true, killed},
        {"the next step's hook reads it", false, at_next_step(read)},
        {"the next step's hook cannot hand it on", false, at_next_step(unread)},
        {"Pelko shuts down before the next step", false, closes},
        {"Pelko is killed before the next step", false, killed},
        {"the user stops the turn before the next step", false,
         [](Words& words, test::HookRun&) -> std::optional<std::string> {
             test::must(core_stop_session(words.test, GetParam().chat_id));
             return std::nullopt;
         }},
        {"the session ends before the next step", false,
         [](Words& words, test::HookRun&) -> std::optional<std::string> {
             words.chat().send("SessionEnd");
             return std::nullopt;
         }},
        {"a second message follows it to the next step's hook", false,
         [next = at_next_step(read)](Words& words, test::HookRun& asked) {
             test::must(core_send_message(words.test, GetParam().chat_id, "Then the docs",
                                          SendMode::NextStep));
             return next(words, asked);
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        test.start();
        if (is_codex()) test.home.write(rollout, test::rollout::meta("T", "codex-tui", "cli"));
        chat().send("UserPromptSubmit", turn_members({{"prompt_id", "p1"}}));
        auto asked = tool_event(road.refuses_request ? "PermissionRequest" : "PreToolUse");
        test::must(core_send_message(test, GetParam().chat_id, message, SendMode::NextStep));
        if (road.refuses_request) {
            EXPECT_FALSE(asked.is_held());
        } else {
            const auto waiting = test.lock()->sessions->words.of_chat(
                GetParam().chat_id, sessions::Words::Stage::NextStep);
            EXPECT_EQ(waiting.size(), 1);
        }

        const auto printed = road.go(*this, asked);
        const bool delivered = printed && printed->contains(message);
        EXPECT_EQ(delivered + given_back(chat(), message), 1);
        test.kill();
        EXPECT_EQ(delivered + given_back(chat(), message), 1);
        for (const Card& card : chat().cards()) store_remove_card(test.lock()->store, card.id);
        chat().send("SessionEnd");
    }
}

INSTANTIATE_TEST_SUITE_P(BothHookProtocols, Words, testing::ValuesIn(protocols),
                         [](const auto& info) { return std::string(info.param.agent); });

}  // namespace
}  // namespace pelko::replies
