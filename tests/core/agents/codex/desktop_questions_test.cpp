#include "core/agents/codex/desktop_questions.h"

#include <filesystem>
#include <functional>

#include "base/json/codec.h"
#include "base/process.h"
#include "core/agents/codex/hook_notes.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/replies/answers.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/state.h"
#include "core/state/session_records.h"
#include "platform/processes.h"
#include "tests/core/agents/codex/outside_chat.h"
#include "tests/support/named.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::codex {
namespace {

using namespace test::rollout;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class CodexDesktopQuestions : public OutsideChat {
public:
    void SetUp() override {
        write_rollout("Codex Desktop");
        test.home.append(rollout, turn_event("task_started") +
                                      asked("k", R"([{"title":"Ship?","options":["Yes","No"]},
                                                     {"title":"When?"},{"title":"Who?"}])"));
    }

    std::vector<std::string> titles_after(std::string_view appended = "") {
        test.home.append(rollout, appended);
        read_codex_questions(test, "T");
        std::vector<std::string> titles;
        for (const auto& card : chat().cards()) titles.push_back(card.title);
        return titles;
    }
    void hold_answer(std::string_view title, Answer given) {
        const auto cards = chat().cards();
        given.card_id = std::ranges::find(cards, title, &Card::title)->id;
        replies::core_answer(test, given);
    }
    void commit_answer(std::string_view title, Answer given) {
        hold_answer(title, given);
        test.lock()->store.held->deadline = {};
        replies::core_tick(test);
    }
};

TEST_F(CodexDesktopQuestions, AnAnswerReachesCodexAtItsNextStepOrAsItsNextMessage) {
    send("UserPromptSubmit");
    EXPECT_THAT(titles_after(), ElementsAre("Ship?", "When?", "Who?"));
    EXPECT_EQ(chat().state(), SessionState::Working);
    EXPECT_THAT(titles_after(user(answer("k", 2, "Who?", "Me"))), ElementsAre("Ship?", "When?"));

    commit_answer("Ship?", {.action = "primary", .option_ids = {{"o2"}}, .note = "Not yet"});
    EXPECT_EQ(use_tool("PostToolUse").output()["hookSpecificOutput"]["additionalContext"],
              "The user answered via Pelko.\nReply to “Ship?”\nNo. Not yet");
    EXPECT_TRUE(use_tool("PreToolUse").got_plain_reply());
    EXPECT_THAT(titles_after(), ElementsAre("When?"));

    commit_answer("When?", {.action = "primary", .note = "Monday"});
    send("Stop", {}, "an earlier turn");
    EXPECT_THAT(chat().cards(), IsEmpty());
    send("Stop");
    EXPECT_EQ(queued(), "queue|--thread|T|--message|Reply to “When?”\nMonday|");
}

TEST_F(CodexDesktopQuestions, WithoutHooksTheAnswerIsQueued) {
    const auto watch = [&](const Path& transcript) {
        auto record = new_session_record({.id = "T",
                                          .agent = AgentKind::Codex,
                                          .cwd = test.home.path(),
                                          .state = SessionState::Working,
                                          .transcript = transcript});
        upsert_session_record(test.lock()->store, std::move(record));
        return titles_after();
    };
    EXPECT_THAT(
        watch(test.config.codex_home / "sessions/../sessions/2025/01/02" / rollout.filename()),
        IsEmpty());
    ASSERT_EQ(watch(rollout).size(), 3u);
    EXPECT_EQ(chat().cards()[0].primary.label, "Queue reply");
    commit_answer("When?", {.action = "primary", .note = "Monday"});
    titles_after();
    EXPECT_THAT(queued(), HasSubstr("Monday"));
}

TEST_F(CodexDesktopQuestions, AnswersThatTheirTurnOutlivedComeBack) {
    send("UserPromptSubmit");
    titles_after();
    commit_answer("When?", {.action = "primary", .note = "Monday"});
    hold_answer("Who?", {.action = "primary", .note = "Ana"});
    titles_after(turn_event("task_started", "t2"));
    EXPECT_THAT(chat().cards(),
                ElementsAre(testing::Field(&Card::body, testing::Optional(HasSubstr("Monday"))),
                            testing::Field(&Card::body, testing::Optional(HasSubstr("Ana")))));
    EXPECT_FALSE(test.lock()->store.held);
}

// Answered in Codex while the undo window holds Pelko's answer, the question leaves, and what the
// user wrote on its card comes back once, saying so.
TEST_F(CodexDesktopQuestions, AHeldAnswerToAQuestionAnsweredInCodexComesBack) {
    send("UserPromptSubmit");
    titles_after();
    hold_answer("Who?", {.action = "primary", .note = "Ana"});
    EXPECT_THAT(titles_after(user(answer("k", 2, "Who?", "Me"))),
                ElementsAre("Ship?", "When?", deck::undelivered_title));
    replies::core_tick(test);

    const auto state = test.lock();
    EXPECT_FALSE(state->store.held);
    EXPECT_THAT(state->sessions->words.entries(), IsEmpty());
    const auto notices = std::ranges::count(
        state->store.deck, fmt::format("{} What you wrote: “Ana”", deck::answered_elsewhere_reason),
        [](const Card& card) { return card.body.value_or(""); });
    EXPECT_EQ(notices, 1);
}

// An answer taken back leaves its note on the question's card as a draft; a question that then
// leaves, answered in Codex or with its turn, gives the draft back once, saying why.
class CodexQuestionDraft : public CodexDesktopQuestions {
public:
    /// The one card that gives back the draft, once the question left for what `appended` says.
    const Card& given_back_after(std::string_view appended) {
        send("UserPromptSubmit");
        titles_after();
        hold_answer("Who?", {.action = "primary", .note = "Ana"});
        replies::core_undo(test);
        titles_after(appended);
        replies::core_tick(test);

        cards = chat().cards();
        EXPECT_FALSE(
            std::ranges::any_of(cards, [](const Card& card) { return card.draft.has_value(); }));
        const auto gives_back = [](const Card& card) {
            return card.body.value_or("").ends_with("What you wrote: “Ana”");
        };
        EXPECT_EQ(std::ranges::count_if(cards, gives_back), 1);
        const auto found = std::ranges::find_if(cards, gives_back);
        if (found == cards.end()) throw std::runtime_error("the draft did not come back");
        return *found;
    }

private:
    std::vector<Card> cards;
};

TEST_F(CodexQuestionDraft, AnsweredInCodex) {
    EXPECT_THAT(given_back_after(user(answer("k", 2, "Who?", "Me"))).body,
                testing::Optional(HasSubstr(deck::answered_elsewhere_reason)));
}

TEST_F(CodexQuestionDraft, WithItsTurn) {
    EXPECT_THAT(given_back_after(turn_event("task_started", "t2")).body,
                testing::Optional(HasSubstr(question_closed_reason)));
}

// Dismissed in Pelko, the question stays open in Codex, and a note written on the dismissal, which
// nothing takes there, comes back once, saying so; the question's other answers are untouched.
TEST_F(CodexDesktopQuestions, ANoteWrittenOnADismissalComesBack) {
    send("UserPromptSubmit");
    titles_after();
    commit_answer("Ship?", {.action = "primary", .option_ids = {{"o1"}}});
    commit_answer("When?", {.action = "deny", .note = "Ask me tomorrow"});
    commit_answer("Who?", {.action = "deny"});
    const auto notices = [&] {
        const auto state = test.lock();
        return std::ranges::count(
            state->store.deck,
            fmt::format("{} What you wrote: “Ask me tomorrow”", dismissed_reason),
            [](const Card& card) { return card.body.value_or(""); });
    };
    EXPECT_EQ(notices(), 1);
    EXPECT_THAT(titles_after(), ElementsAre(deck::undelivered_title));
    send("Stop");
    EXPECT_EQ(queued(), "queue|--thread|T|--message|Reply to “Ship?”\nYes|");
    test.kill();
    EXPECT_EQ(notices(), 1);
}

TEST_F(CodexDesktopQuestions, EachComesBackToItsPlaceAfterACrash) {
    send("UserPromptSubmit");
    titles_after();
    const Timestamp later = std::chrono::floor<std::chrono::seconds>(wall_now() + 1h);
    commit_answer("Ship?", {.action = "skip", .return_at = later});
    commit_answer("When?", {.action = "primary", .note = "Monday"});
    test.stop();

    // The answer waited for Codex's next tool call: it never left Pelko.
    EXPECT_EQ(chat().card().title, deck::undelivered_title);
    EXPECT_THAT(chat().card().body, testing::Optional(HasSubstr(deck::closed_reason)));
    use_tool("PreToolUse");
    EXPECT_THAT(titles_after(),
                testing::UnorderedElementsAre(deck::undelivered_title, "Who?", "Ship?"));
    EXPECT_EQ(test.lock()->store.skipped.at(0).return_at, later);
}

TEST_F(CodexDesktopQuestions, ABookOfAnEarlierTurnIsSavedAgain) {
    test::TestClock clock;
    send("UserPromptSubmit");
    titles_after();
    write_persist_queue(test);
    test.lock()->store.codex_questions["T"] = {.turn = "an earlier turn", .updated = wall_now()};

    titles_after();
    clock.advance(test.config.persist_debounce);
    EXPECT_TRUE(test::eventually(
        [&] { return test.home.read(test.config.state_file()).contains("an earlier turn"); }));
}

class CodexQuestionAnswer;

struct AnswerRoad : test::Named {
    /// Takes the answer that the undo window holds its way; true when Codex has it, as what the
    /// hook printed and told, or what its queue was asked to take, shows.
    std::function<bool(CodexQuestionAnswer&)> go;
    /// What the notice that gives the answer back says, if it comes back.
    std::optional<std::string_view> reason;
    /// It comes back after a kill, from the state file, which keeps only the words.
    bool after_restart = false;
};

class CodexQuestionAnswer : public CodexDesktopQuestions,
                            public testing::WithParamInterface<AnswerRoad> {
public:
    static std::vector<AnswerRoad> roads();

    CodexQuestionAnswer() { test.config.undo_window = 1h; }

    /// The undo window ends.
    void commit() {
        test.lock()->store.held->deadline = {};
        replies::core_tick(test);
    }
    /// The hook of Codex's next tool call gets the answer, and tells whether it handed it on.
    bool hand_to_hook(bool handed_on) {
        auto hook = use_tool("PostToolUse");
        const bool carries = json::to_text(hook.output()).contains(answer_text);
        sessions::settle_reply_hand_over(test, hook.connection, handed_on);
        return carries && handed_on;
    }
    /// Pelko is killed while the answer is on its way, which the state file has once.
    void kill_on_its_way() {
        write_persist_queue(test);
        EXPECT_EQ(saved_times(), 1);
        test.kill();
    }
    /// The notices that give the answer back.
    std::vector<std::string> given_back() {
        std::vector<std::string> notices;
        for (const auto& card : chat().cards()) {
            const auto said = card.title + ' ' + card.body.value_or("");
            if (said.contains(deck::written_text_lead) && said.contains(answer_text)) {
                notices.push_back(said);
            }
        }
        return notices;
    }
    /// The chat's name, as the notice shows it: only the question's card names the chat, once the
    /// chat itself has no title.
    std::vector<std::optional<std::string>> shown_titles() {
        std::vector<std::optional<std::string>> titles;
        for (const auto& card : chat().cards()) {
            const auto said = card.title + ' ' + card.body.value_or("");
            if (said.contains(answer_text)) titles.push_back(card.session_title);
        }
        return titles;
    }
    /// How often the state file saves the answer as on its way.
    size_t saved_times() {
        size_t times = 0;
        for (const auto& [chat_id, texts] : test.saved_replies()) {
            times += std::ranges::count_if(
                texts, [](const auto& text) { return text.contains(answer_text); });
        }
        return times;
    }

    static constexpr std::string_view answer_text = "Monday";
    static constexpr std::string_view answered_title = "Release plans";
    static constexpr std::string_view restored = "Check the chat before sending again.";
};

// An answer to a question of Codex's desktop application ends delivered, once Codex has it, or
// given back on one notice that says why: never neither, never both, and a kill after changes
// neither. While it is on its way, the state file has it once, to give back once.
TEST_P(CodexQuestionAnswer, EndsDeliveredOrGivenBackOnce) {
    const auto& road = GetParam();
    test.start();
    send("UserPromptSubmit");
    titles_after();
    {
        auto state = test.lock();
        for (auto& card : state->store.deck.changing()) card.session_title = answered_title;
        state->store.sessions.find("T")->title.reset();
    }
    hold_answer("When?", {.action = "primary", .note = std::string(answer_text)});

    const bool delivered = road.go(*this);
    EXPECT_EQ(delivered, !road.reason);
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    auto notices = given_back();
    EXPECT_EQ(delivered + notices.size(), 1) << testing::PrintToString(notices);
    if (road.reason && !notices.empty()) {
        EXPECT_THAT(notices[0], HasSubstr(*road.reason));
        // The notice shows the card that the answer was written on; after a kill the state file
        // has only the words, and the restart gives them back in the chat.
        const auto shown =
            road.after_restart ? std::nullopt : std::optional<std::string>(answered_title);
        EXPECT_THAT(shown_titles(), ElementsAre(shown));
    }

    test.kill();
    notices = given_back();
    EXPECT_EQ(delivered + notices.size(), 1);
}

std::vector<AnswerRoad> CodexQuestionAnswer::roads() {
    using Q = CodexQuestionAnswer;
    return {
        {"TheNextToolCallsHookHandsItOn",
         [](Q& q) {
             q.commit();
             return q.hand_to_hook(true);
         }},
        {"TheNextToolCallsHookCannotHandItOn",
         [](Q& q) {
             q.commit();
             return q.hand_to_hook(false);
         },
         sessions::moved_on_reason},
        {"PelkoIsKilledBeforeTheHookTells",
         [](Q& q) {
             q.commit();
             q.use_tool("PostToolUse");
             q.kill_on_its_way();
             return false;
         },
         restored, true},
        {"TheTurnEndsAndCodexQueuesItAsTheNextMessage",
         [](Q& q) {
             q.commit();
             q.send("Stop");
             const bool queued = q.queued().contains(answer_text);
             // What a kill from now on finds on disk.
             flush_persist_now(q.test);
             return queued;
         }},
        {"TheTurnEndsAndCodexRefusesTheNextMessage",
         [](Q& q) {
             q.test.home.write_script("bin/codex", "echo No such thread. >&2; exit 1");
             q.commit();
             q.send("Stop");
             EXPECT_TRUE(test::eventually([&] { return !q.given_back().empty(); }));
             return false;
         },
         "Codex said: No such thread."},
        {"TheTurnEndsWithANoteAndCodexRefusesBoth",
         [](Q& q) {
             q.test.home.write_script("bin/codex", "echo No such thread. >&2; exit 1");
             add_hook_note(q.test.lock(), "T", std::string("Use the staging branch."));
             q.commit();
             q.send("Stop");
             EXPECT_TRUE(test::eventually([&] { return !q.given_back().empty(); }));
             EXPECT_THAT(q.given_back(), ElementsAre(HasSubstr("Use the staging branch.")));
             return false;
         },
         "Codex said: No such thread."},
        {"ItIsAnsweredInCodex",
         [](Q& q) {
             q.commit();
             q.titles_after(user(answer("k", 1, "When?", "Friday")));
             return false;
         },
         deck::answered_elsewhere_reason},
        {"TheQuestionClosesWithItsTurn",
         [](Q& q) {
             q.commit();
             q.titles_after(turn_event("task_started", "t2"));
             return false;
         },
         question_closed_reason},
        {"TheChatEnds",
         [](Q& q) {
             q.commit();
             q.send("SessionEnd");
             return false;
         },
         deck::session_gone_reason},
        {"TheAgentThatTookAnAnswerEnds",
         [](Q& q) {
             q.commit();
             const auto program = std::filesystem::canonical("/bin/sleep");
             auto agent = test::must(Child::spawn({.program = program, .arguments = {"60"}}));
             std::optional<platform::RunningProcess> followed;
             EXPECT_TRUE(test::eventually([&] {
                 followed = platform::RunningProcess::of(agent.pid(), program.string());
                 return followed.has_value();
             }));
             sessions::follow_answered_agent(q.test, "T", *std::move(followed));
             agent.terminate(0s);
             EXPECT_TRUE(test::eventually([&] { return !q.given_back().empty(); }));
             return false;
         },
         deck::session_gone_reason},
        {"PelkoClosesInTheUndoWindow",
         [](Q& q) {
             q.test.stop();
             return false;
         },
         deck::closed_reason},
        {"PelkoClosesBeforeCodexHasIt",
         [](Q& q) {
             q.commit();
             q.test.stop();
             return false;
         },
         deck::closed_reason},
        {"PelkoClosesBeforeTheHookTells",
         [](Q& q) {
             q.commit();
             q.use_tool("PostToolUse");
             q.test.stop();
             return false;
         },
         restored},
        {"PelkoIsKilledInTheUndoWindow",
         [](Q& q) {
             q.test.kill();
             return false;
         },
         deck::closed_reason},
        {"PelkoIsKilledBeforeCodexHasIt",
         [](Q& q) {
             q.commit();
             q.kill_on_its_way();
             return false;
         },
         deck::closed_reason, true},
    };
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, CodexQuestionAnswer,
                         testing::ValuesIn(CodexQuestionAnswer::roads()), test::by_name);

}  // namespace
}  // namespace pelko::codex
