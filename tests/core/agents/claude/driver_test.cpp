#include <gmock/gmock.h>

#include <csignal>
#include <functional>
#include <thread>

#include "base/json/codec.h"
#include "base/process.h"
#include "base/text.h"
#include "core/agent_files/claude/locations.h"
#include "core/agents/claude/account_edits.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/claude/state.h"
#include "core/chats/new_chat.h"
#include "core/deck/turn_card.h"
#include "core/replies/answers.h"
#include "core/replies/send.h"
#include "core/replies/stop.h"
#include "core/sessions/state.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/core/own_claude_chat.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::claude {
namespace {

using namespace testing;
using test::eventually;
using test::must;

/// Claude Code refuses the call that the user denied with a note, and then goes on.
constexpr auto refused =
    R"(echo '{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"call-1","is_error":true,"content":"Keep the build"}]}}')";
constexpr auto went_on =
    R"(echo '{"type":"assistant","message":{"content":[{"type":"text","text":"Kept."}]}}')";

/// Runs a script in the place of Claude Code, after it has read the two lines that start a chat.
class ClaudeDriver : public Test {
protected:
    void start(std::string_view script) {
        test.home.write_script("bin/claude", std::string(R"(
            init() { echo '{"type":"system","subtype":"init"}'; }
            result() { echo "{\"type\":\"result\",\"result\":\"$1\"}"; }
            hang() { trap '' TERM; sleep 600 & echo $! >helper.pid; touch hanging; wait; }
            echo $$ >claude.pid; read -r _; read -r _
        )") + std::string(script));
        chat.id = must(chats::core_new_agent(test, {.prompt = "Go"}));
    }

    void send(std::string_view text) {
        must(replies::core_send_message(test, chat.id, text, SendMode::NextStep));
    }

    bool is_settled() { return own_process(test.lock(), chat.id) == OwnProcess::None; }
    bool is_hanging() { return files::exists(test.home / "hanging"); }

    bool settles_as_time_passes() {
        return eventually([&] {
            clock.advance(50ms);
            return is_settled();
        });
    }

    /// A process whose parent has gone may linger as a zombie.
    bool has_ended(std::string_view pid_file) {
        const auto status = Path("/proc") / text::trim(test.home.read(pid_file)) / "stat";
        return eventually([&] { return files::read(status).value_or(") Z").contains(") Z"); });
    }

    /// Asks to run a command; the user denies it with a note, and Pelko quits while the undo window
    /// still holds the answer. Gives the chat's cards after the restart, and what the quit saved as
    /// on its way. With `writes_down`, Claude Code writes the refused result down meanwhile.
    std::pair<std::vector<Card>, std::vector<std::string>> deny_with_note_and_quit(
        std::string_view after_the_answer, bool writes_down = false) {
        deny_with_note(after_the_answer);
        const auto id = chat.id;
        const auto cwd = chat.record().session.cwd;
        test.stop();
        const auto answer = must(json::parse(test.home.read("answer.json")));
        const auto message = answer["response"]["response"]["message"].string_or();
        EXPECT_THAT(message, HasSubstr("Keep the build"));
        if (writes_down) write_refused_result(cwd, id, message);
        auto saved = test.saved_replies();
        return {test::HookedChat{.core = test.core(), .id = id}.cards(),
                saved.contains(id) ? saved.at(id) : std::vector<std::string>()};
    }

    /// Asks to run a command, and the user denies it with a note, which the undo window holds.
    /// Claude Code shows `shown_first` before it asks.
    void deny_with_note(std::string_view after_the_answer, std::string_view shown_first = "true") {
        start(fmt::format(R"(
            init; {}
            echo '{{"type":"control_request","request_id":"ask-1","request":{{"subtype":"can_use_tool","tool_name":"Bash","input":{{"command":"rm -rf build"}},"tool_use_id":"call-1"}}}}'
            read -r answer; echo "$answer" >answer.json
        )",
                          shown_first) +
              std::string(after_the_answer));
        EXPECT_TRUE(eventually([&] {
            const auto cards = chat.cards();
            return !cards.empty() && cards.front().kind == CardKind::Permission;
        }));
        must(replies::core_answer(
            test,
            {.card_id = chat.cards().front().id, .action = "deny", .note = "Keep the build"}));
    }

    /// Asks Claude Code's question, which the user answers with a choice and a note that the undo
    /// window holds. Claude Code writes what it is told down, and then waits.
    void answer_question_with_note() {
        start(R"(
            init; echo '{"type":"control_request","request_id":"ask-1","request":{"subtype":"can_use_tool","tool_name":"AskUserQuestion","input":{"questions":[{"question":"Which file next?","header":"Next","multiSelect":false,"options":[{"label":"Another","description":"Another"},{"label":"None","description":"None"}]}]},"tool_use_id":"call-1"}}'
            read -r answer; echo "$answer" >answer.json; hang
        )");
        ASSERT_TRUE(eventually([&] {
            const auto cards = chat.cards();
            return !cards.empty() && cards.front().kind == CardKind::Question;
        }));
        const auto question = chat.cards().front();
        must(replies::core_answer(test, {.card_id = question.id,
                                         .action = "primary",
                                         .option_ids = {{question.options.value().front().id}},
                                         .note = "Keep it small"}));
    }

    /// The message "Do this instead" went in the place of the answer, which came back.
    void expect_message_went_instead() {
        ASSERT_TRUE(eventually([&] { return test.home.read("answer.json").ends_with("\n"); }));
        const auto answer = must(json::parse(test.home.read("answer.json")));
        EXPECT_EQ(answer["response"]["response"]["behavior"].string_or(), "deny");
        EXPECT_THAT(test.home.read("answer.json"), Not(HasSubstr("Keep it small")));
        ASSERT_EQ(chat.cards().size(), 1);
        EXPECT_THAT(chat.card().body,
                    Optional(AllOf(StartsWith("You sent a message in its place, so this answer "
                                              "was not sent."),
                                   HasSubstr("Keep it small"))));
        // The end of the undo window sends nothing more.
        clock.advance(1h + 1s);
        replies::core_tick(test);
        EXPECT_EQ(chat.cards().size(), 1);
        EXPECT_THAT(test::thread_lines(test, chat.id), Contains("user: Do this instead"));
    }

    /// Writes down, as Claude Code does for its model, the result of the call that it refused with
    /// `message`, in the transcript of the chat `id` that works in `cwd`.
    void write_refused_result(const std::string& cwd, const std::string& id,
                              std::string_view message) {
        write_refused_result(claude_files::usual_transcript_path(test.config.claude_home, cwd, id),
                             cwd, message);
    }
    void write_refused_result(const Path& transcript, const std::string& cwd,
                              std::string_view message) {
        test.home.write(transcript, test::ClaudeTranscript(cwd)
                                        .call("call-1", "Bash", R"({"command":"rm -rf build"})")
                                        .result("call-1", message, R"("Error: denied")")
                                        .take());
    }
    void write_refused_result(std::string_view message) {
        write_refused_result(chat.record().session.cwd, chat.id, message);
    }

    /// Claude Code has shown the result of a call that it refused, and not yet gone on.
    bool shows_denial() {
        const auto state = test.lock();
        const auto* process = lookup(state->claude->processes, chat.id);
        return process && !process->shown_denials.empty();
    }

    /// The message that Claude Code was handed for the denied call, once it has read it.
    std::string denial_message() {
        EXPECT_TRUE(eventually([&] { return test.home.read("answer.json").ends_with("\n"); }));
        const auto answer = must(json::parse(test.home.read("answer.json")));
        return std::string(answer["response"]["response"]["message"].string_or());
    }

    /// The denied note "Keep the build" is delivered where Claude Code wrote it down, and else
    /// comes back once, with the reason that the session ended; either way the record lets go of
    /// it.
    void expect_settled_as_the_transcript_tells(bool wrote_it) {
        const auto given_back = chat.bodies_with("Keep the build");
        if (wrote_it) {
            EXPECT_THAT(given_back, IsEmpty());
        } else {
            EXPECT_THAT(given_back, ElementsAre("The session ended before it picked up your "
                                                "reply. What you wrote: “Keep the build”"));
        }
        EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
    }

    /// A chat that Pelko resumed but did not start, run under a second account because the
    /// terminal's is signed out: its process writes the refused result in that account's folder,
    /// and Pelko quits. `before_the_quit` may leave more files behind. Nothing may come back at the
    /// start after.
    void denied_under_a_second_account_then_quit(
        const std::function<void(const std::string& cwd, const std::string& id)>& before_the_quit) {
        test.home.write(".claude.json", "{}");
        test.home.write(".pelko/claude-accounts.json", R"([{"id":"a","name":"A"}])");
        restore_claude_accounts(test);
        deny_with_note(std::string(refused) + "; hang");
        const auto id = chat.id;
        clock.advance(1h + 1s);
        ASSERT_TRUE(eventually([&] { return shows_denial(); }));
        EXPECT_EQ(lookup(test.lock()->claude->processes, id)->account_id, "a");
        const auto cwd = chat.record().session.cwd;
        write_refused_result(claude_files::usual_transcript_path(
                                 test.config.data_home / "claude-accounts" / "a", cwd, id),
                             cwd, denial_message());
        before_the_quit(cwd, id);
        test.lock()->owned.claude.erase(id);
        test.stop();
        EXPECT_THAT(test.saved_replies()[id], ElementsAre("Keep the build"));
        EXPECT_THAT((test::HookedChat{.core = test.core(), .id = id}.cards()), IsEmpty());
    }

    Core& started() {
        test.config.undo_window = 1h;
        return test.start();
    }

    test::TestClock clock;
    test::TestCore test;
    test::HookedChat chat{.core = started()};
};

TEST_F(ClaudeDriver, OneThatDiesIsQuoted) {
    const struct {
        const char* script;
        const char* title;
        const char* body;
        const char* first_item;
    } cases[] = {
        {"kill -9 $$", "Claude Code stopped before it could start.",
         "It exited with code -1. What you wrote: “Go”", "activity: Not sent: Go"},
        {"yes é | head -n 9000 >&2; printf 'No\\nsuch\\noption\\n' >&2; exit 2",
         "Claude Code stopped before it could start.", "No such option What you wrote: “Go”",
         "activity: Not sent: Go"},
        {R"(init; echo '{"type":"control_request","request":{"subtype":"can_use_tool","tool_name":"Bash"}}'; exit 3)",
         "Claude Code stopped during the turn.", "It exited with code 3.", "user: Go"},
    };
    for (const auto& [script, title, body, first_item] : cases) {
        SCOPED_TRACE(script);
        start(script);
        ASSERT_TRUE(eventually([&] { return is_settled(); }));
        EXPECT_EQ(chat.card().title, title);
        EXPECT_EQ(chat.card().body, body);
        EXPECT_THAT(test::thread_lines(test, chat.id), ElementsAre(first_item));
        EXPECT_EQ(chat.state(), SessionState::Idle);
    }
}

TEST_F(ClaudeDriver, OneThatDiesOnANoteGivesItBack) {
    start("init; read -r _; exit 1");
    send("Do not lose me");
    ASSERT_TRUE(eventually([&] { return is_settled(); }));
    EXPECT_EQ(chat.card().body,
              "It ended its turn without picking up your reply. What you wrote: “Do not lose me”");
    EXPECT_TRUE(chat.card().allow_note);
}

// A turn that fails before Claude Code echoed the message that it began with, as one resumed for a
// chat that it cannot take up does, never took that message: it comes back.
TEST_F(ClaudeDriver, ATurnThatFailsBeforeItTookItsMessageGivesItBack) {
    start(R"(init; echo '{"type":"result","is_error":true,"result":""}'; exit 1)");
    ASSERT_TRUE(eventually([&] { return is_settled(); }));
    // Once, beside the card of the turn that failed.
    const auto gives_back = [](const Card& card) {
        return card.body.value_or("").contains("What you wrote: “Go”");
    };
    const auto cards = chat.cards();
    ASSERT_EQ(std::ranges::count_if(cards, gives_back), 1);
    EXPECT_EQ(std::ranges::find_if(cards, gives_back)->body,
              "It ended its turn without picking up your reply. What you wrote: “Go”");
    EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
}

TEST_F(ClaudeDriver, LinesThatAreNotJsonOrNotUtf8AreSkipped) {
    start(
        R"(echo 'Welcome'; printf '\377\376\n{"type":"result","result":"\377"}\n'; result 'Survived.'; cat)");
    ASSERT_TRUE(eventually([&] { return is_settled(); }));
    EXPECT_EQ(chat.card().title, "Survived.");
    EXPECT_EQ(chat.state(), SessionState::Finished);
}

TEST_F(ClaudeDriver, ATextCutInsideASurrogatePairStillEndsTheTurn) {
    start(R"(printf '%s\n' '{"type":"result","result":"Cut \ud83d"}'; cat)");
    ASSERT_TRUE(eventually([&] { return is_settled(); }));
    EXPECT_EQ(chat.card().title, "Cut \uFFFD");
}

TEST_F(ClaudeDriver, OneThatNeverPicksUpIsEndedWithAllThatItStarted) {
    start("init; read -r _; result 'Done.'; hang");
    send("Next job");
    ASSERT_TRUE(eventually([&] { return is_hanging() && !chat.cards().empty(); }));
    clock.advance(20s);
    EXPECT_EQ(own_process(test.lock(), chat.id), OwnProcess::Listening);

    ASSERT_TRUE(settles_as_time_passes());
    EXPECT_EQ(chat.card().body,
              "It ended its turn without picking up your reply. What you wrote: “Next job”");
    EXPECT_THAT(test::thread_lines(test, chat.id),
                ElementsAre("user: Go", "activity: Not sent: Next job"));
    EXPECT_TRUE(has_ended("claude.pid") && has_ended("helper.pid"));
}

TEST_F(ClaudeDriver, OneThatOutstaysItsTurnIsEndedQuietly) {
    for (const auto* lingering :
         {"hang", "touch hanging; trap '' TERM; yes '{}'", "exec >&-; hang"}) {
        SCOPED_TRACE(lingering);
        (void)files::remove(test.home / "hanging");
        start(std::string("result 'Done.'; ") + lingering);
        ASSERT_TRUE(eventually([&] { return is_hanging(); }));
        ASSERT_TRUE(settles_as_time_passes());
        EXPECT_EQ(chat.card().title, "Done.");
        EXPECT_TRUE(has_ended("claude.pid"));
    }
}

TEST_F(ClaudeDriver, OneThatIgnoresAStopIsEndedAndLaterNotesComeBack) {
    start("init; hang");
    ASSERT_TRUE(eventually([&] { return is_hanging(); }));
    must(replies::core_stop_session(test, chat.id));
    send("Are you there?");

    ASSERT_TRUE(settles_as_time_passes());
    EXPECT_THAT(chat.card().body, Optional(EndsWith("“Are you there?”")));
    EXPECT_TRUE(has_ended("claude.pid") && has_ended("helper.pid"));
}

TEST_F(ClaudeDriver, AFloodOfOutputKeepsNobodyWaiting) {
    start(R"(
        init; yes '{"type":"user"}' & output=$!; yes noise >&2 & errors=$!
        touch hanging; read -r _; kill $output $errors; wait; echo; result ''; cat >/dev/null)");
    ASSERT_TRUE(eventually([&] { return is_hanging(); }));
    must(replies::core_stop_session(test, chat.id));
    ASSERT_TRUE(eventually([&] { return is_settled(); }));
    EXPECT_THAT(chat.cards(), IsEmpty());
    EXPECT_TRUE(has_ended("claude.pid"));
}

TEST_F(ClaudeDriver, ShuttingDownKillsItAndSavesWhatItHadNotTaken) {
    start(
        R"(echo '{"type":"assistant","message":{"content":[{"type":"text","text":"On it."}]}}'; hang)");
    ASSERT_TRUE(
        eventually([&] { return is_hanging() && test::thread_lines(test, chat.id).size() == 2; }));
    send("Queued");
    const auto id = chat.id;
    test.stop();

    EXPECT_TRUE(has_ended("claude.pid") && has_ended("helper.pid"));
    const test::HookedChat restored{.core = test.core(), .id = id};
    EXPECT_EQ(restored.card().body,
              "Pelko closed before your reply was sent. What you wrote: “Queued”");
}

// The user answers Claude Code's question with a choice and a note, and within the undo window
// sends a message that interrupts: Claude Code would cut short the call that the answer allowed,
// and drop the answer with it. The message goes in its place, and the answer comes back.
TEST_F(ClaudeDriver, AMessageThatInterruptsGoesInThePlaceOfAHeldAnswer) {
    answer_question_with_note();
    must(replies::core_send_message(test, chat.id, "Do this instead", SendMode::Interrupt));
    expect_message_went_instead();
}

// The message goes to Claude Code in the same hold of the lock that refuses the held answer's
// request, and waits on no road that could fail once the answer came back saying that the message
// went: not for a process of the chat that is starting, nor for the end of the undo window.
TEST_F(ClaudeDriver, AMessageThatInterruptsGoesInThePlaceOfAHeldAnswerWithoutWaiting) {
    answer_question_with_note();
    test.lock()->owned.starting.insert(chat.id);
    must(replies::core_send_message(test, chat.id, "Do this instead", SendMode::Interrupt));
    expect_message_went_instead();
    auto state = test.lock();
    state->owned.starting.erase(chat.id);
    publish_core_change(test, state);
}

// A message that interrupts refuses every request of the turn. What the user wrote on each card
// comes back saying what became of it: the answer that the undo window held was not sent, and a
// card whose answer the user took back was never answered.
TEST_F(ClaudeDriver, AMessageThatInterruptsGivesBackEachCardsWordsWithWhatHappenedToThem) {
    start(R"(
        init
        echo '{"type":"control_request","request_id":"ask-1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"rm -rf build"},"tool_use_id":"call-1"}}'
        echo '{"type":"control_request","request_id":"ask-2","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"make"},"tool_use_id":"call-2"}}'
        read -r _; read -r _; touch refused; hang
    )");
    ASSERT_TRUE(eventually([&] { return chat.cards().size() == 2; }));
    const auto cards = chat.cards();
    must(replies::core_answer(test, {.card_id = cards[1].id, .action = "deny", .note = "Not yet"}));
    replies::core_undo(test);
    ASSERT_EQ(chat.cards().size(), 2);
    must(replies::core_answer(
        test, {.card_id = cards[0].id, .action = "deny", .note = "Keep the build"}));
    must(replies::core_send_message(test, chat.id, "Do this instead", SendMode::Interrupt));

    ASSERT_TRUE(eventually([&] { return files::exists(test.home / "refused"); }));
    const struct {
        std::string_view written;
        std::string_view reason;
    } notices[] = {
        {"Keep the build", deck::message_instead_reason},
        {"Not yet", deck::message_before_answer_reason},
    };
    for (const auto& [written, reason] : notices) {
        SCOPED_TRACE(written);
        const auto found = chat.cards();
        const auto notice = std::ranges::find_if(
            found, [&](const Card& card) { return card.body.value_or("").contains(written); });
        ASSERT_NE(notice, found.end());
        EXPECT_EQ(notice->body, fmt::format("{} What you wrote: “{}”", reason, written));
    }
    EXPECT_EQ(chat.cards().size(), 2);
}

// The same for a card that the user skipped once the answer on it was taken back: a skip is no
// answer, and the draft on the card was never sent as one.
TEST_F(ClaudeDriver, AMessageThatInterruptsOverASkipGivesBackTheDraftAsNeverAnswered) {
    start(R"(
        init
        echo '{"type":"control_request","request_id":"ask-1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"rm -rf build"},"tool_use_id":"call-1"}}'
        read -r _; touch refused; hang
    )");
    ASSERT_TRUE(eventually([&] { return chat.cards().size() == 1; }));
    const auto card = chat.card();
    must(replies::core_answer(test, {.card_id = card.id, .action = "deny", .note = "Not yet"}));
    replies::core_undo(test);
    must(replies::core_answer(test, {.card_id = card.id, .action = "skip"}));
    must(replies::core_send_message(test, chat.id, "Do this instead", SendMode::Interrupt));

    ASSERT_TRUE(eventually([&] { return files::exists(test.home / "refused"); }));
    ASSERT_EQ(chat.cards().size(), 1);
    EXPECT_EQ(chat.card().body,
              fmt::format("{} What you wrote: “Not yet”", deck::message_before_answer_reason));
}

// The denial goes on as Pelko quits, and Pelko waits for Claude Code to write it down for its
// model, which it has once it goes on past the result of the call that it refused.
TEST_F(ClaudeDriver, ANoteDeniedAsPelkoQuitsReachesTheModel) {
    const auto [cards, saved] =
        deny_with_note_and_quit(std::string(refused) + "; " + went_on + "; hang");
    EXPECT_THAT(cards, IsEmpty());
    EXPECT_THAT(saved, IsEmpty());
}

// The denial went after the undo window, and Pelko quits before Claude Code has written it down:
// the quit waits for that, as for an answer that it sends itself.
TEST_F(ClaudeDriver, ANoteDeniedBeforeAQuitReachesTheModel) {
    deny_with_note(std::string("while [ ! -e quitting ]; do sleep 0.05; done; ") + refused + "; " +
                   went_on + "; hang");
    clock.advance(1h + 1s);
    ASSERT_TRUE(eventually([&] { return files::exists(test.home / "answer.json"); }));
    const auto id = chat.id;
    std::jthread quitting([&] {
        std::this_thread::sleep_for(200ms);
        test.home.write("quitting", "");
    });
    test.stop();
    EXPECT_THAT(test.saved_replies(), IsEmpty());
    EXPECT_THAT((test::HookedChat{.core = test.core(), .id = id}.cards()), IsEmpty());
}

// The denial went after the undo window, and Pelko was killed before Claude Code wrote it down.
TEST_F(ClaudeDriver, ANoteDeniedBeforeAKillIsThereAfterTheRestart) {
    deny_with_note("hang");
    clock.advance(1h + 1s);
    ASSERT_TRUE(eventually([&] { return test.saved_replies().contains(chat.id); }));
    EXPECT_THAT(test.saved_replies().at(chat.id), ElementsAre("Keep the build"));
    const auto id = chat.id;
    test.kill();

    const test::HookedChat restored{.core = test.core(), .id = id};
    EXPECT_THAT(restored.card().body, Optional(EndsWith("What you wrote: “Keep the build”")));
}

// The same, but Claude Code wrote the denial down for its model before Pelko was killed, and Pelko
// never read its result: the start after it finds the note in the chat's transcript.
TEST_F(ClaudeDriver, ANoteDeniedThatClaudeCodeWroteDownBeforeAKillIsDelivered) {
    deny_with_note("hang");
    clock.advance(1h + 1s);
    ASSERT_TRUE(eventually([&] { return test.saved_replies().contains(chat.id); }));
    // Claude Code has read the denial.
    ASSERT_TRUE(eventually([&] { return test.home.read("answer.json").ends_with("\n"); }));
    const auto answer = must(json::parse(test.home.read("answer.json")));
    const auto message = answer["response"]["response"]["message"].string_or();
    ASSERT_THAT(message, HasSubstr("Keep the build"));
    write_refused_result(message);
    const auto id = chat.id;
    test.kill();

    const test::HookedChat restored{.core = test.core(), .id = id};
    EXPECT_THAT(restored.cards(), IsEmpty());
}

// Claude Code shows the result of the call that it refused with the note, and crashes before, or
// after, it writes that result down: its transcript tells whether its model will read the note.
TEST_F(ClaudeDriver, ANoteDeniedBeforeClaudeCodeCrashesIsDeliveredAsItsTranscriptTells) {
    for (const bool wrote_it : {false, true}) {
        SCOPED_TRACE(wrote_it ? "written down" : "not written down");
        (void)files::remove(test.home / "answer.json");
        (void)files::remove(test.home / "crash");
        deny_with_note(std::string(refused) +
                       "; while [ ! -e crash ]; do sleep 0.05; done; exit 1");
        clock.advance(1h + 1s);
        ASSERT_TRUE(eventually([&] { return test.home.read("answer.json").ends_with("\n"); }));
        const auto answer = must(json::parse(test.home.read("answer.json")));
        if (wrote_it) write_refused_result(answer["response"]["response"]["message"].string_or());
        ASSERT_TRUE(eventually([&] { return shows_denial(); }));
        test.home.write("crash", "");
        ASSERT_TRUE(eventually([&] { return is_settled(); }));

        expect_settled_as_the_transcript_tells(wrote_it);
    }
}

// Claude Code runs each call of a model response as soon as the model has given it, and shows the
// response's next call after the result of one that it refused: that line is no sign that it wrote
// the result down, and neither is one of a sub-agent, which runs beside it. A line of the model's
// next response is.
TEST_F(ClaudeDriver, ANoteDeniedIsDeliveredOnlyOnceClaudeCodeGoesOnPastTheResponseOfItsCall) {
    constexpr auto assistant =
        R"(echo '{{"type":"assistant",{}"message":{{"id":"{}","content":[{}]}}}}')";
    const auto call = [](std::string_view id) {
        return fmt::format(R"({{"type":"tool_use","id":"{}","name":"Bash","input":{{}}}})", id);
    };
    const struct {
        const char* name;
        std::string line;
        std::optional<std::string>
            runs;  ///< The call that the line shows, for a line that is no sign.
    } cases[] = {
        {"the same response's next call", fmt::format(assistant, "", "msg-1", call("call-2")),
         "call-2"},
        {"a sub-agent's response",
         fmt::format(assistant, R"("parent_tool_use_id":"call-0",)", "msg-2", call("call-3")),
         "call-3"},
        {"the next response",
         fmt::format(assistant, "", "msg-3", R"({"type":"text","text":"Kept."})"), std::nullopt},
    };
    for (const auto& [name, line, runs] : cases) {
        SCOPED_TRACE(name);
        (void)files::remove(test.home / "answer.json");
        deny_with_note(std::string(refused) + "; " + line + "; hang",
                       fmt::format(assistant, "", "msg-1", call("call-1")));
        clock.advance(1h + 1s);
        if (runs) {
            ASSERT_TRUE(eventually([&] {
                const auto state = test.lock();
                const auto* process = lookup(state->claude->processes, chat.id);
                return process && process->running_tools.contains(*runs);
            }));
            EXPECT_TRUE(shows_denial());
        } else {
            ASSERT_TRUE(eventually([&] {
                return !shows_denial() &&
                       std::ranges::none_of(
                           std::views::values(test.lock()->sessions->words.entries()),
                           [&](const auto& entry) {
                               return entry.chat_id == chat.id && entry.text == "Keep the build";
                           });
            }));
        }
    }
}

// Claude Code shows the result of the call that it refused with the note, and then the user stops
// it, or sends a message that interrupts it, or Pelko begins to quit. It ends before it writes that
// result down, as a crash or the kill at the stop's deadline ends it: such an end is no sign that
// it wrote the result down, and its transcript tells, as after any crash.
TEST_F(ClaudeDriver, ANoteDeniedBeforeAnInterruptedClaudeCodeEndsIsDeliveredAsItsTranscriptTells) {
    const auto stop = [&] { must(replies::core_stop_session(test, chat.id)); };
    const auto crash = [&] {
        test.home.write("crash", "");
        return eventually([&] { return is_settled(); });
    };
    const struct {
        const char* road;
        std::function<void()> cut_short;
        std::function<bool()> ends;
    } roads[] = {
        {"stopped, then it crashes", stop, crash},
        {"stopped, then killed at the deadline", stop, [&] { return settles_as_time_passes(); }},
        {"interrupted by a message, then it crashes",
         [&] {
             must(
                 replies::core_send_message(test, chat.id, "Do this instead", SendMode::Interrupt));
         },
         crash},
        // Pelko's closing lets the lock go before it ends the chats' processes.
        {"Pelko begins to quit, then it crashes", [&] { test.lock()->shutting_down = true; },
         crash},
    };
    for (const auto& [road, cut_short, ends] : roads) {
        for (const bool wrote_it : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", road, wrote_it ? "written down" : "not written"));
            for (const auto* file : {"answer.json", "crash"}) (void)files::remove(test.home / file);
            deny_with_note(std::string(refused) +
                           "; trap '' TERM; while [ ! -e crash ]; do sleep 0.05; done; exit 1");
            clock.advance(1h + 1s);
            ASSERT_TRUE(eventually([&] { return test.home.read("answer.json").ends_with("\n"); }));
            const auto answer = must(json::parse(test.home.read("answer.json")));
            if (wrote_it)
                write_refused_result(answer["response"]["response"]["message"].string_or());
            ASSERT_TRUE(eventually([&] { return shows_denial(); }));
            cut_short();
            ASSERT_TRUE(ends());
            test.lock()->shutting_down = false;

            expect_settled_as_the_transcript_tells(wrote_it);
        }
    }
}

// The same in the second turn of one process, which a message sent during the first began: the
// first turn's result tells nothing of the second's refused result.
TEST_F(ClaudeDriver, ANoteDeniedInALaterTurnIsDeliveredAsTheTranscriptTellsAfterAKill) {
    for (const bool by_deadline : {true, false}) {
        SCOPED_TRACE(by_deadline ? "stopped, then killed at the deadline" : "it crashes");
        for (const auto* file : {"answer.json", "crash", "queued"})
            (void)files::remove(test.home / file);
        start(std::string(R"(
            init; while [ ! -e queued ]; do sleep 0.05; done; read -r _; result "First done"
            echo '{"type":"control_request","request_id":"ask-1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"rm -rf build"},"tool_use_id":"call-1"}}'
            read -r answer; echo "$answer" >answer.json; )") +
              refused + "; trap '' TERM; while [ ! -e crash ]; do sleep 0.05; done; exit 1");
        ASSERT_TRUE(
            eventually([&] { return own_process(test.lock(), chat.id) == OwnProcess::Listening; }));
        send("And then this");
        test.home.write("queued", "");
        const auto permission = [&] {
            const auto cards = chat.cards();
            const auto found = std::ranges::find(cards, CardKind::Permission, &Card::kind);
            return found == cards.end() ? std::optional<Card>() : std::optional(*found);
        };
        ASSERT_TRUE(eventually([&] { return permission().has_value(); }));
        must(replies::core_answer(
            test, {.card_id = permission()->id, .action = "deny", .note = "Keep the build"}));
        clock.advance(1h + 1s);
        ASSERT_TRUE(eventually([&] { return shows_denial(); }));
        if (by_deadline) {
            must(replies::core_stop_session(test, chat.id));
            ASSERT_TRUE(settles_as_time_passes());
        } else {
            test.home.write("crash", "");
            ASSERT_TRUE(eventually([&] { return is_settled(); }));
        }
        EXPECT_THAT(chat.bodies_with("Keep the build"),
                    ElementsAre("The session ended before it picked up your reply. What you wrote: "
                                "“Keep the build”"));
    }
}

// Handed the denial, Claude Code may write it down and be killed at the stop's deadline before it
// shows the refused result: its transcript tells, as for one that it showed.
TEST_F(ClaudeDriver, ADenialHandedButNotShownIsSettledByTheTranscriptAfterAKill) {
    for (const bool wrote_it : {false, true}) {
        SCOPED_TRACE(wrote_it ? "written down" : "not written");
        (void)files::remove(test.home / "answer.json");
        deny_with_note("trap '' TERM; while true; do sleep 0.05; done");
        clock.advance(1h + 1s);
        ASSERT_TRUE(eventually([&] { return test.home.read("answer.json").ends_with("\n"); }));
        if (wrote_it) {
            const auto answer = must(json::parse(test.home.read("answer.json")));
            write_refused_result(answer["response"]["response"]["message"].string_or());
        }
        must(replies::core_stop_session(test, chat.id));
        ASSERT_TRUE(settles_as_time_passes());
        EXPECT_THAT(chat.bodies_with("Keep the build"), SizeIs(wrote_it ? 0 : 1));
        EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
    }
}

// Claude Code shows the result of the call that it refused with the note, and answers the signal
// with which Pelko ends it at the stop's deadline by a clean exit. That exit is Pelko's doing, and
// no sign that it wrote the result down: its transcript tells, as after a kill.
TEST_F(ClaudeDriver, ACleanExitOnPelkosSignalLeavesADeniedNoteToTheTranscript) {
    for (const bool wrote_it : {false, true}) {
        SCOPED_TRACE(wrote_it ? "written down" : "not written");
        for (const auto* file : {"answer.json", "exited"}) (void)files::remove(test.home / file);
        deny_with_note(std::string(refused) +
                       "; trap 'touch exited; exit 0' TERM; while true; do sleep 0.05; done");
        clock.advance(1h + 1s);
        const auto message = denial_message();
        if (wrote_it) write_refused_result(message);
        ASSERT_TRUE(eventually([&] { return shows_denial(); }));
        must(replies::core_stop_session(test, chat.id));
        ASSERT_TRUE(settles_as_time_passes());
        ASSERT_TRUE(files::exists(test.home / "exited"));

        expect_settled_as_the_transcript_tells(wrote_it);
    }
}

// A chat that Pelko resumed but did not start has no options saved with Pelko, yet its process runs
// under the account that Pelko chose, whose own folder keeps the chat's transcript; or the chat's
// record may know where its transcript is. Killed after it showed the refused result, it had
// written that down there: the note is delivered.
TEST_F(ClaudeDriver, ADeniedNoteIsFoundInTheTranscriptWhereTheChatsProcessWritesIt) {
    // The terminal's account is signed out, so a second one runs the chat.
    test.home.write(".claude.json", "{}");
    test.home.write(".pelko/claude-accounts.json", R"([{"id":"a","name":"A"}])");
    restore_claude_accounts(test);
    const auto account_folder = test.config.data_home / "claude-accounts" / "a";
    const struct {
        const char* where;
        std::function<Path(const std::string& cwd, const std::string& id)> transcript;
        bool is_known;
    } places[] = {
        {"the account's folder",
         [&](const auto& cwd, const auto& id) {
             return claude_files::usual_transcript_path(account_folder, cwd, id);
         },
         false},
        {"the path that the record knows",
         [&](const auto&, const auto& id) { return test.home / "moved" / (id + ".jsonl"); }, true},
    };
    for (const auto& [where, transcript, is_known] : places) {
        SCOPED_TRACE(where);
        (void)files::remove(test.home / "answer.json");
        deny_with_note(std::string(refused) + "; while true; do sleep 0.05; done");
        clock.advance(1h + 1s);
        const auto message = denial_message();
        ASSERT_TRUE(eventually([&] { return shows_denial(); }));
        const auto cwd = chat.record().session.cwd;
        const auto path = transcript(cwd, chat.id);
        write_refused_result(path, cwd, message);
        {
            const auto state = test.lock();
            EXPECT_EQ(lookup(state->claude->processes, chat.id)->account_id, "a");
            state->owned.claude.erase(chat.id);
            if (is_known) state->store.sessions.find(chat.id)->transcript = path.string();
        }
        ASSERT_EQ(::kill(std::stoi(test.home.read("claude.pid")), SIGKILL), 0);
        ASSERT_TRUE(eventually([&] { return is_settled(); }));

        EXPECT_THAT(chat.bodies_with("Keep the build"), IsEmpty());
        EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
    }
}

// A chat that Pelko resumed but did not start (one begun in the terminal) has no options saved
// with Pelko. The quit keeps its denial all the same, and the start after finds the chat's
// transcript by its id: Claude Code wrote the denial down, so nothing comes back.
TEST_F(ClaudeDriver, ADenialKeptAtAQuitIsCheckedInTheTranscriptOfAChatThatPelkoDidNotStart) {
    deny_with_note(std::string(refused) + "; hang");
    const auto id = chat.id;
    clock.advance(1h + 1s);
    ASSERT_TRUE(eventually([&] { return test.home.read("answer.json").ends_with("\n"); }));
    ASSERT_TRUE(eventually([&] { return shows_denial(); }));
    const auto answer = must(json::parse(test.home.read("answer.json")));
    write_refused_result(chat.record().session.cwd, id,
                         answer["response"]["response"]["message"].string_or());
    test.lock()->owned.claude.erase(id);
    test.stop();
    EXPECT_THAT(test.saved_replies()[id], ElementsAre("Keep the build"));
    EXPECT_THAT((test::HookedChat{.core = test.core(), .id = id}.cards()), IsEmpty());
}

TEST_F(ClaudeDriver, ADenialKeptAtAQuitIsCheckedInTheAccountFolderOfAChatThatPelkoDidNotStart) {
    denied_under_a_second_account_then_quit([](const auto&, const auto&) {});
}

// An older copy of its transcript, left under the Claude home from before the chat moved to the
// second account, shows no denial: the note that the model read does not come back for it.
TEST_F(ClaudeDriver, ADenialKeptAtAQuitIsFoundPastAStaleCopyOfTheTranscriptUnderTheClaudeHome) {
    denied_under_a_second_account_then_quit([&](const auto& cwd, const auto& id) {
        test.home.write(claude_files::usual_transcript_path(test.config.claude_home, cwd, id),
                        test::ClaudeTranscript(cwd)
                            .call("call-1", "Bash", R"({"command":"rm -rf build"})")
                            .take());
    });
}

/// How far Claude Code had come with the denial as Pelko quit, and whether it had written the
/// refused result down for its model.
struct Quit {
    const char* name;
    std::string after_the_answer;
    bool writes_down;
};

void PrintTo(const Quit& quit, std::ostream* out) {
    *out << quit.name;
}

class ClaudeDriverQuit : public ClaudeDriver, public WithParamInterface<Quit> {};

// Claude Code has read the denial, and may have shown the refused result, when Pelko quits and ends
// it: whether its model will read the note is unknown. The quit keeps the note, as a kill does, and
// the start after looks for it in the chat's transcript.
TEST_P(ClaudeDriverQuit, ANoteDeniedAsPelkoQuitsIsSettledByTheTranscript) {
    const auto& [name, after_the_answer, writes_down] = GetParam();
    const auto [cards, saved] = deny_with_note_and_quit(after_the_answer, writes_down);
    EXPECT_THAT(saved, ElementsAre("Keep the build"));
    if (writes_down) {
        EXPECT_THAT(cards, IsEmpty());
    } else {
        ASSERT_EQ(cards.size(), 1);
        EXPECT_EQ(cards.front().title, deck::closed_unconfirmed_title);
        EXPECT_EQ(cards.front().body,
                  "Check the chat before sending again. What you wrote: “Keep the build”");
    }
}

INSTANTIATE_TEST_SUITE_P(Denials, ClaudeDriverQuit,
                         Values(Quit{"Read", "hang", false},
                                Quit{"ReadAndWrittenDown", "hang", true},
                                Quit{"Shown", std::string(refused) + "; hang", false},
                                Quit{"ShownAndWrittenDown", std::string(refused) + "; hang", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelko::claude
