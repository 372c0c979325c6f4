#include "core/agents/codex/app_server.h"

#include <functional>
#include <ranges>
#include <thread>

#include "base/process.h"
#include "core/agents/codex/account.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/replies.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/threads.h"
#include "core/chats/moved_on.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/messages/prose.h"
#include "core/messages/tools.h"
#include "core/replies/answers.h"
#include "core/replies/follow_ups.h"
#include "core/replies/send.h"
#include "core/replies/state.h"
#include "core/sessions/state.h"
#include "core/state/persist_queue.h"
#include "core/state/persisted.h"
#include "core/store/cards.h"
#include "core/store/views.h"
#include "platform/processes.h"
#include "tests/core/agents/codex/fake_app_server.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/prompts_given.h"
#include "tests/support/core/test_core.h"
#include "tests/support/named.h"
#include "tests/support/rollout_lines.h"
#include "tests/support/test_clock.h"

namespace pelko::codex {
namespace {

using test::eventually;
using test::must;
using testing::ElementsAre;
using testing::Field;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Optional;
using testing::Pair;
using testing::SizeIs;

constexpr auto command_approval = "item/commandExecution/requestApproval";

/// The chat's title on the card that a reply answered.
constexpr std::string_view answered_title = "Tidy the parser";

std::string undelivered(std::string_view reason, std::string_view written) {
    return fmt::format("Your reply did not reach it. | {} What you wrote: “{}”", reason, written);
}

class CodexAppServer : public testing::Test {
protected:
    Result<void> start(ChatOptions options = {}) {
        options.cwd = test.home.path();
        return start_codex_app_server(
            test, {.chat_id = "chat", .options = options, .first_message = " Fix it "});
    }
    void start_turn() {
        must(start());
        server.begin_turn(server.open_thread(server.greet()));
        server.settle();
    }
    void reply(std::string text, SendMode mode = SendMode::NextStep) {
        must(codex_send_reply(test, "chat", {std::move(text), mode}));
    }
    /// Codex is asked to interrupt the running turn, and begins the next with `text`.
    void interrupt_for(std::string_view text) {
        server.expect("turn/interrupt");
        server.end_turn("interrupted");
        EXPECT_EQ(server.begin_turn(server.expect("turn/start")), text);
        server.settle();
    }
    void stop() { must(stop_codex_chat(test, test.lock(), "chat")); }
    /// The first app-server has ended with its turn, and the chat's queue is sending its first
    /// follow-up, "Queued", which begins the turn of the next app-server, `resumed`, which has yet
    /// to take it.
    void send_follow_up_to_next() {
        start_turn();
        server.end_turn("completed", "Done.");
        ASSERT_TRUE(eventually([&] { return server.has_input_closed(); }));
        exit(0);
        test.lock()->chats.follow_ups["chat"].items = {
            {.id = "f", .text = "Queued", .status = FollowUpStatus::Sending},
            {.id = "g", .text = "Later", .timing = FollowUpTiming::WhenFinished}};
        resumed.emplace(test.home);
        must(codex_send_reply(test, "chat", {.text = "Queued", .follow_up_id = "f"}));
        resumed->open_thread(resumed->greet());
    }
    /// Sends `text` as the reply to a card of the chat, and waits for the reply's own send to end.
    sessions::Words::Id reply_to_card(std::string text) {
        sessions::Words::Id id = 0;
        {
            auto state = test.lock();
            id = state->sessions->words.enter(
                {.chat_id = "chat",
                 .text = std::move(text),
                 .answered = Card{.session_title = std::string(answered_title)},
                 .stage = sessions::Words::Stage::Held});
            replies::send_card_reply(test, state, id, wall_now());
        }
        EXPECT_TRUE(eventually([&] { return test.lock()->store.replies_in_flight.empty(); }));
        EXPECT_THAT(test.lock()->replies->card_replies, IsEmpty());
        return id;
    }

    bool is_running() { return test.lock()->codex->live.contains("chat"); }
    void exit(int code, std::string_view errors = "") {
        server.exit(code, errors);
        ASSERT_TRUE(eventually([&] { return !is_running(); }));
    }
    /// Lets time pass until Pelko has ended the process.
    void outwait_server() {
        ASSERT_TRUE(eventually([&] { return clock.advance(1s), !is_running(); }));
    }

    test::HookedChat chat() { return {test.core(), test.home.path()}; }
    std::vector<std::string> cards() {
        std::vector<std::string> shown;
        for (const auto& card : chat().cards()) {
            shown.push_back(card.body ? card.title + " | " + *card.body : card.title);
        }
        return shown;
    }
    /// The cards whose text holds `text`.
    std::vector<std::string> cards_with(std::string_view text) {
        std::vector<std::string> shown;
        for (const auto& card : chat().cards()) {
            if (card.body && card.body->contains(text))
                shown.push_back(card.title + " | " + *card.body);
        }
        return shown;
    }
    std::vector<std::string> thread() {
        std::vector<std::string> shown;
        const auto state = test.lock();
        for (const auto& item : state->chats.live_items["chat"]) {
            shown.push_back(fmt::format("{}: {}", json::name_of(item.role), item.text));
        }
        return shown;
    }

    /// Pelko closes without waiting for the app-server to end, as when it is too slow to, and the
    /// app-server outlives the request to end.
    virtual bool outlives_end_wait() const { return false; }

    void SetUp() override {
        if (outlives_end_wait()) {
            test.config.codex_end_wait = 0s;
            server.linger();
        }
        test.start();
    }

    test::TestClock clock;
    test::TestCore test;
    FakeAppServer server{test.home};
    std::optional<FakeAppServer> resumed;
};

TEST_F(CodexAppServer, RunsATurnAndResumesItsThreadForTheReply) {
    must(start({.model = "big", .effort = "high", .permission_mode = "read-only"}));
    EXPECT_EQ(test::error_of(start_codex_app_server(test, {"other", {"/gone"}})),
              "The folder /gone is no longer there.");
    const auto open = server.greet();
    EXPECT_EQ(server.command(), "1 app-server --listen stdio://\n");
    EXPECT_EQ(open["method"], "thread/start");
    EXPECT_EQ(open["params"]["sandbox"], "read-only");
    const auto turn = server.open_thread(open);
    EXPECT_EQ(turn["params"], parsed(R"({"threadId":"T","input":[{"type":"text","text":"Fix it"}],
        "approvalPolicy":"on-request","approvalsReviewer":"user","effort":"high","model":"big"})"));

    server.begin_turn(turn);
    server.notify("turn/plan/updated", R"({"plan":[{"step":"Look"}]})");
    for (const auto* id : {"a", "b"}) {
        server.notify("item/started",
                      fmt::format(R"({{"item":{{"type":"commandExecution","id":"{0}",
            "command":["rm","--recursive","{0}"]}}}})",
                                  id));
    }
    server.notify("item/completed", R"({"item":{"type":"commandExecution","id":"a",
        "status":"completed","command":["rm","--recursive","a"]}})");
    for (const auto* status : {"completed", "declined", "failed"}) {
        server.notify("item/completed", fmt::format(R"({{"turnId":"t","item":{{"type":"fileChange",
            "id":"{0}","status":"{0}"}}}})",
                                                    status));
    }
    // Codex tells nothing live of how far a patch that failed went.
    server.notify("item/completed", R"({"turnId":"t","item":{"type":"fileChange","id":"p",
        "status":"failed","changes":[{"path":"/p/notes.txt","kind":{"type":"update"},"diff":""},
        {"path":"/p/second","kind":{"type":"add"},"diff":"x\n"}]}})");
    server.notify("turn/completed", R"({"threadId":"a sub-agent's","turn":{}})");
    server.notify("item/completed", R"({"item":{"type":"agentMessage","text":" Fixed. "}})");
    server.end_turn("completed");
    ASSERT_TRUE(eventually([&] { return server.has_input_closed(); }));
    exit(0);

    EXPECT_THAT(thread(),
                ElementsAre("user: Fix it", "activity: Tasks", "activity: Ran rm --recursive a",
                            "activity: Did not run rm --recursive b", "activity: Edited files",
                            "activity: Did not edit files", "activity: Did not edit files",
                            "activity: May have edited 2 files", "agent: Fixed."));
    EXPECT_THAT(*test.lock()->chats.live_items["chat"].at(7).detail,
                ElementsAre("May have edited notes.txt", "May have edited second"));
    EXPECT_THAT(cards(), ElementsAre("Fixed."));
    EXPECT_EQ(chat().state(), SessionState::Finished);
    EXPECT_EQ(chat().record().title, "Fix it");
    EXPECT_TRUE(eventually(
        [&] { return test.home.read(".pelko/codex-threads.json").contains(R"("chat": "T")"); }));

    FakeAppServer next(test.home);
    chat().answer({.action = "reply", .note = "Thanks"});
    const auto resume = next.greet();
    EXPECT_EQ(resume["method"], "thread/resume");
    EXPECT_EQ(resume["params"]["threadId"], "T");
    EXPECT_EQ(resume["params"]["sandbox"], "read-only");
    EXPECT_FALSE(resume["params"].has("model"));
    EXPECT_EQ(next.begin_turn(next.open_thread(resume)), "Thanks");
}

TEST_F(CodexAppServer, WritesEachRequestWithItsIdBeforeItsMethod) {
    must(start());
    const auto request = [](int id, std::string_view method) {
        return testing::StartsWith(
            fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{{)", id, method));
    };
    const auto initialize = server.receive_text();
    EXPECT_THAT(initialize, request(1, "initialize"));
    server.answer(parsed(initialize));
    server.expect("initialized");
    const auto open = server.receive_text();
    EXPECT_THAT(open, request(2, "thread/start"));
    server.answer(parsed(open), R"({"thread":{"id":"T"}})");
    EXPECT_THAT(server.receive_text(), request(3, "turn/start"));
    EXPECT_THAT(server.receive_text(), request(4, "skills/list"));
}

TEST_F(CodexAppServer, AnswersApprovalsAsTheUserDecided) {
    start_turn();
    const auto decision_for = [&](Answer answer) {
        server.ask(7, command_approval, R"({"command":"/bin/bash -lc 'rm -r build'"})");
        server.settle();
        EXPECT_EQ(chat().card().detail->text, "rm -r build");
        EXPECT_EQ(chat().state(), SessionState::NeedsYou);
        chat().answer(answer);
        return server.receive()["result"]["decision"];
    };
    EXPECT_EQ(decision_for({.action = "primary"}), "accept");
    EXPECT_EQ(decision_for({.action = "session"}), "acceptForSession");
    EXPECT_EQ(decision_for({.action = "deny", .note = "Use make clean"}), "decline");
    EXPECT_EQ(server.expect("turn/steer")["params"]["input"][0]["text"],
              "The user declined that and said: Use make clean");
    EXPECT_EQ(decision_for({.action = "stop", .note = "Wrong folder"}), "cancel");
    server.expect("turn/interrupt");
    EXPECT_THAT(cards(),
                ElementsAre(undelivered("Stopped before your note was sent.", "Wrong folder")));
}

TEST_F(CodexAppServer, AFileChangeCardFollowsItsPatchUntilCodexWithdrawsIt) {
    start_turn();
    const auto changes = [](std::string_view path) {
        return fmt::format(R"("changes":[{{"path":"{}","kind":{{"type":"add"}},"diff":"hi\n"}}])",
                           path);
    };
    server.notify("item/started", fmt::format(R"({{"item":{{"type":"fileChange","id":"f",{}}}}})",
                                              changes("a.txt")));
    server.ask(7, "item/fileChange/requestApproval", R"({"itemId":"f"})");
    server.settle();
    EXPECT_EQ(chat().card().title, "Apply these file changes?");
    EXPECT_EQ(chat().card().edits.value().at(0).path, "a.txt");
    EXPECT_THAT(*chat().card().secondary,
                Each(testing::Field(&Secondary::id, testing::Ne("always"))));

    server.notify("item/fileChange/patchUpdated",
                  fmt::format(R"({{"itemId":"f",{}}})", changes("b.txt")));
    server.notify("serverRequest/resolved", R"({"requestId":8})");
    server.settle();
    EXPECT_EQ(chat().card().edits.value().at(0).path, "b.txt");

    server.notify("serverRequest/resolved", R"({"requestId":7})");
    server.settle();
    EXPECT_THAT(cards(), IsEmpty());
    EXPECT_EQ(chat().state(), SessionState::Working);
}

TEST_F(CodexAppServer, AsksEachQuestionOnceAndRefusesSecretOnes) {
    start_turn();
    constexpr auto method = "item/tool/requestUserInput";
    server.ask(6, method, R"({"questions":[{"id":"p","question":"Password?","isSecret":true}]})");
    EXPECT_EQ(server.receive()["error"]["code"], -32602);

    constexpr auto questions =
        R"({"questions":[{"id":"a","question":"Colour?","options":[{"label":"Red"}]},
                                                {"id":"b","question":"Why?"}]})";
    server.ask(7, method, questions);
    server.ask(7, method, questions);
    server.settle();
    chat().answer({.action = "primary", .option_ids = {{chat().card().options->at(0).id}}});
    chat().answer({.action = "primary", .note = "It is warm"});
    EXPECT_EQ(server.receive()["result"],
              parsed(R"({"answers":{"a":{"answers":["Red"]},"b":{"answers":["It is warm"]}}})"));
    server.settle();
}

TEST_F(CodexAppServer, WhatIsTypedOnAQuestionCardIsNotLost) {
    start_turn();
    const auto ask = [&](int id) {
        server.ask(id, "item/tool/requestUserInput",
                   R"({"questions":[{"id":"a","question":"Why?"}]})");
        server.settle();
    };
    ask(6);
    chat().answer({.action = "deny", .note = "See the README"});
    EXPECT_EQ(server.receive()["result"], parsed(R"({"answers":{}})"));
    const auto steer = server.expect("turn/steer");
    EXPECT_EQ(steer["params"]["input"][0]["text"],
              "The user declined that and said: See the README");
    server.answer(steer);

    ask(7);
    reply("Instead", SendMode::Interrupt);
    server.expect("turn/interrupt");
    chat().answer({.action = "primary", .note = "Too late"});
    EXPECT_THAT(cards(), ElementsAre(undelivered("Codex stopped before your message was sent.",
                                                 "Too late")));
}

// Codex keeps the note in memory until the turn's next step, which the stop never comes to.
TEST_F(CodexAppServer, TheNoteOfAnAllowThatAMessageStopsBeforeCodexReadsItGoesOnWithIt) {
    start_turn();
    server.ask(7, command_approval, R"({"command":"make"})");
    server.settle();
    chat().answer({.action = "primary", .note = "Quote the names"});
    EXPECT_EQ(server.receive()["result"]["decision"], "accept");
    server.answer(server.expect("turn/steer"));
    reply("Stop there", SendMode::Interrupt);
    interrupt_for("The user allowed this from Pelko and said: Quote the names\n\nStop there");
    EXPECT_THAT(cards(), IsEmpty());
}

TEST_F(CodexAppServer, SteersNotesIntoTheTurnOrMakesThemTheNext) {
    start_turn();
    reply("Taken");
    reply("Too late");
    EXPECT_THAT(thread(), ElementsAre("user: Fix it", "queued: Taken", "queued: Too late"));
    server.answer(server.expect("turn/steer"));
    const auto late = server.expect("turn/steer");
    server.end_turn("completed", "Done.");
    server.refuse(late, "no active turn");
    EXPECT_EQ(server.begin_turn(server.expect("turn/start")), "Too late");
    server.settle();

    reply("Instead", SendMode::Interrupt);
    interrupt_for("Instead");
    EXPECT_THAT(cards(), IsEmpty());

    reply("Last");
    const auto last = server.expect("turn/steer");
    server.end_turn("completed", "All done.");
    server.settle();
    EXPECT_EQ(chat().state(), SessionState::Working);
    server.answer(last);
    exit(0);
    EXPECT_THAT(cards(), ElementsAre("All done."));
    EXPECT_THAT(thread(), ElementsAre("user: Fix it", "user: Taken", "user: Too late",
                                      "user: Instead", "user: Last"));
}

// Codex takes a steer into a turn that waits for the user's decision only into its memory, where
// Pelko's close would lose it: the reply waits on its way for the next turn instead, and comes back
// with a true reason should that never come.
TEST_F(CodexAppServer, AReplyWhileTheTurnWaitsForADecisionBecomesTheNextTurn) {
    start_turn();
    // Nothing is steered meanwhile: the server takes no line that the test does not expect.
    const auto reply_while_asked = [&](int id, std::string text) {
        server.ask(id, command_approval, R"({"command":"/bin/bash -lc 'rm -r build'"})");
        server.settle();
        reply(std::move(text));
        server.settle();
    };
    reply_while_asked(7, "Then tidy up");
    const Persisted::ByChat<std::vector<std::string>> saved{{"chat", {"Then tidy up"}}};
    ASSERT_TRUE(eventually([&] { return test.saved_replies() == saved; }));
    chat().answer({.action = "primary"});
    EXPECT_EQ(server.receive()["result"]["decision"], "accept");
    server.end_turn("completed", "Removed.");
    EXPECT_EQ(server.begin_turn(server.expect("turn/start")), "Then tidy up");
    server.settle();
    EXPECT_THAT(test.saved_replies(), IsEmpty());

    reply_while_asked(8, "And the cache");
    test.stop();
    EXPECT_THAT(cards(), ElementsAre(undelivered("Pelko closed before your reply was sent.",
                                                 "And the cache")));
}

TEST_F(CodexAppServer, FollowUpsGoInAtTheirMomentsAndPauseAfterAFailure) {
    start_turn();
    const auto add = [&](std::string text, FollowUpTiming timing) {
        const auto view = replies::chat_follow_ups_view(test.lock(), "chat").value();
        must(replies::core_follow_up(test, "chat", AddFollowUp{text, timing, view.turn_id}));
    };
    add("finished", FollowUpTiming::WhenFinished);
    add("step", FollowUpTiming::NextStep);
    server.notify("item/completed", R"({"item":{"type":"commandExecution","id":"a"}})");
    const auto steer = server.expect("turn/steer");
    EXPECT_EQ(steer["params"]["input"][0]["text"], "step");
    server.end_turn("completed");
    server.answer(steer);
    EXPECT_EQ(server.begin_turn(server.expect("turn/start")), "finished");
    server.settle();

    add("now", FollowUpTiming::RightNow);
    interrupt_for("now");

    add("never", FollowUpTiming::WhenFinished);
    server.end_turn("failed");
    exit(0);
    EXPECT_TRUE(test.lock()->chats.follow_ups["chat"].paused);
    EXPECT_THAT(thread(), ElementsAre("user: Fix it", "user: step", "user: finished", "user: now"));
}

TEST_F(CodexAppServer, AStopGivesBackWhatWasQueuedAndInterruptsOnceTheTurnHasAName) {
    must(start());
    const auto turn = server.open_thread(server.greet());
    reply("One");
    reply("Two");
    stop();
    server.answer(turn, R"({"turn":{"id":"late"}})");
    EXPECT_EQ(server.expect("turn/interrupt")["params"]["turnId"], "late");
    server.notify("turn/completed", R"({"turn":{"id":"late","status":"interrupted"}})");
    exit(0);
    EXPECT_THAT(cards(),
                ElementsAre(undelivered("Stopped before your note was sent.", "One\n\nTwo")));
    EXPECT_THAT(thread(), ElementsAre("user: Fix it", "activity: Not sent: One",
                                      "activity: Not sent: Two", "activity: Stopped"));
    EXPECT_EQ(chat().state(), SessionState::Idle);
}

/// Whether Codex tells of the turn's beginning before it answers the request that asked for it.
class InterruptedAsItStarts : public CodexAppServer, public testing::WithParamInterface<bool> {};

// The user chose to interrupt: a turn that Codex was asked for and has yet to name is interrupted
// as soon as it has a name, not run to its end first, and the message is the next turn.
TEST_P(InterruptedAsItStarts, InterruptsTheTurnOnceCodexNamesIt) {
    must(start());
    const auto turn = server.open_thread(server.greet());
    reply("Instead", SendMode::Interrupt);
    server.settle();
    const auto began = [&] { server.notify("turn/started", R"({"turn":{"id":"first"}})"); };
    if (GetParam()) began();
    server.answer(turn, R"({"turn":{"id":"first"}})");
    EXPECT_EQ(server.expect("turn/interrupt")["params"]["turnId"], "first");
    if (!GetParam()) began();
    server.settle();
    EXPECT_EQ(chat().state(), SessionState::Working);

    server.notify("turn/completed", R"({"turn":{"id":"first","status":"interrupted"}})");
    EXPECT_EQ(server.begin_turn(server.expect("turn/start")), "Instead");
    server.settle();
    server.end_turn("completed", "Done.");
    exit(0);
    EXPECT_THAT(cards(), ElementsAre("Done."));
    EXPECT_THAT(thread(), ElementsAre("user: Fix it", "user: Instead"));
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, InterruptedAsItStarts, testing::Bool(), [](const auto& info) {
    return info.param ? "BegunFirst" : "AnsweredFirst";
});

// A turn that Codex asks for again with another model is the one that the user interrupted.
TEST_F(CodexAppServer, AnInterruptWhileTheTurnIsAskedForAgainHoldsForThatTurn) {
    start_turn();
    server.end_turn("failed", "", parsed(R"({"message":"model_not_found"})"));
    const auto models = server.expect("model/list");
    reply("Instead", SendMode::Interrupt);
    server.settle();
    server.answer(models, R"({"data":[{"id":"mini","isDefault":true}]})");
    const auto again = server.expect("turn/start");
    EXPECT_EQ(server.begin_turn(again), "Fix it");
    server.expect("turn/interrupt");
    server.end_turn("interrupted");
    EXPECT_EQ(server.begin_turn(server.expect("turn/start")), "Instead");
    server.settle();
    EXPECT_THAT(thread(), ElementsAre("user: Fix it", "user: Instead"));
}

// A failed turn drops the steers that Codex had yet to put before its model, and they go together,
// in the order written, as the next turn; one that its model had seen is not sent again.
TEST_F(CodexAppServer, TheSteersThatAFailedTurnDroppedBeginTheNextTurn) {
    const auto steer = [&](std::initializer_list<std::string_view> texts) {
        for (const auto text : texts) {
            reply(std::string(text));
            server.answer(server.expect("turn/steer"));
        }
    };
    const auto fail = [&] {
        server.end_turn("failed", "", parsed(R"({"message":"Stream disconnected."})"));
    };
    start_turn();
    steer({"One", "Two"});
    server.take_up("One");
    fail();
    EXPECT_EQ(server.begin_turn(server.expect("turn/start")), "Two");
    server.settle();
    steer({"Three", "Four"});
    fail();
    EXPECT_EQ(server.begin_turn(server.expect("turn/start")), "Three\n\nFour");
    server.end_turn("completed", "Done.");
    exit(0);
    EXPECT_THAT(cards(), ElementsAre("Done."));
    EXPECT_THAT(thread(),
                ElementsAre("user: Fix it", "user: One", "user: Two", "user: Three", "user: Four"));
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

TEST_F(CodexAppServer, RetriesOnceWithAModelThatTheAccountHas) {
    start_turn();
    const auto error = parsed(R"({"message":"The model is not supported."})");
    server.end_turn("failed", "", error);
    server.answer(
        server.expect("model/list"),
        R"({"data":[{"id":"x","hidden":true,"isDefault":true},{"id":"y"},{"id":"z","isDefault":true}]})");
    const auto retry = server.expect("turn/start");
    EXPECT_EQ(retry["params"]["model"], "z");
    EXPECT_EQ(server.begin_turn(retry), "Fix it");
    server.end_turn("failed", "", error);
    exit(0);
    EXPECT_THAT(cards(),
                ElementsAre("Codex could not finish that turn. | The model is not supported."));
}

constexpr auto retrying = R"({"error":{"message":"Reconnecting... 2/5"},"willRetry":true})";
constexpr auto no_sign_in = R"({"account":null,"requiresOpenaiAuth":true})";
constexpr auto signed_out_card =
    "Codex could not finish that turn. | Codex is not signed in. Run codex login in a terminal, "
    "then try again.";

// Without its sign-in Codex retries a turn for minutes, saying only that it will try again.
TEST_F(CodexAppServer, ATurnThatCannotRunWithoutASignInEndsAtOnceSayingHowToSignIn) {
    start_turn();
    server.notify("error", retrying);
    const auto asked = server.expect("account/read");
    server.notify("error", retrying);
    server.answer(asked, no_sign_in);
    server.expect("turn/interrupt");
    server.end_turn("interrupted");
    ASSERT_TRUE(eventually([&] { return chat().state() == SessionState::Finished; }));
    EXPECT_THAT(cards(), ElementsAre(signed_out_card));
    // It waits for the user to sign in, so every list shows its chat as needing them.
    EXPECT_TRUE(asks_the_user(chat().card()));
    // The chat's own thread says it too, where the user looks next.
    EXPECT_THAT(thread(), ElementsAre("user: Fix it",
                                      "activity: Codex is not signed in. Run codex login in a "
                                      "terminal, then try again."));
    EXPECT_EQ(codex_signed_in(test), false);
    exit(0);
}

TEST_F(CodexAppServer, AKnownSignedOutCodexIsAskedAsTheTurnBeginsAndOneThatNeedsNoneGoesOn) {
    note_codex_account(test, parsed(no_sign_in));
    must(start());
    server.begin_turn(server.open_thread(server.greet()));
    // A provider that needs no sign-in goes on, and is not asked again in that turn.
    server.answer(server.expect("account/read"), R"({"account":null,"requiresOpenaiAuth":false})");
    server.notify("error", retrying);
    server.end_turn("completed", "Done.");
    ASSERT_TRUE(eventually([&] { return chat().state() == SessionState::Finished; }));
    EXPECT_THAT(cards(), ElementsAre("Done."));
    EXPECT_EQ(codex_signed_in(test), std::nullopt);
    exit(0);
}

TEST_F(CodexAppServer, ARoutineRunThatFailsOrIsStoppedSaysWhy) {
    const auto run_ending = [&](std::string_view status, std::string_view error) {
        {
            auto state = test.lock();
            state->routine_list = {{.id = "r-1",
                                    .name = "Nightly",
                                    .agent = AgentKind::Codex,
                                    .schedule = DailySchedule{"08:00"},
                                    .enabled = true}};
            state->routine_runs["r-1"] = "chat";
        }
        FakeAppServer run(test.home);
        must(start());
        run.begin_turn(run.open_thread(run.greet()));
        run.end_turn(status, "", error.empty() ? json::Value() : parsed(error));
        run.exit(0);
        EXPECT_TRUE(eventually([&] { return !is_running(); }));
        auto state = test.lock();
        const auto& routine = state->routine_list.front();
        EXPECT_EQ(routine.last_run->outcome, RunOutcome::Failed);
        const auto body = state->store.deck.back().body.value_or("");
        state->store.deck.clear();
        return body;
    };
    EXPECT_EQ(run_ending("failed", R"({"message":"401 Unauthorized"})"),
              "Codex is not signed in. Run `codex login` in a terminal, then try again.");
    EXPECT_EQ(run_ending("failed", R"({"message":"The disk is full."})"), "The disk is full.");
    EXPECT_EQ(run_ending("interrupted", ""), "It was stopped from Pelko.");
}

TEST_F(CodexAppServer, DyingBeforeItsThreadIsOpenLosesNoText) {
    must(start());
    server.expect("initialize");
    reply("And this");
    exit(1);
    EXPECT_THAT(
        cards(),
        ElementsAre("Codex stopped before it could start. | It exited with code 1. Your message "
                    "was not sent. What you wrote: “Fix it\n\nAnd this”"));
}

TEST_F(CodexAppServer, AThreadWithoutAnIdIsAFailureAndKeepsTheKnownId) {
    must(start_codex_app_server(test, {"chat", {test.home.path()}, "known", "Go on"}));
    server.answer(server.greet(), R"({"thread":{}})");
    exit(0);
    EXPECT_THAT(cards(),
                ElementsAre(HasSubstr("Codex could not start that."), HasSubstr("“Go on”")));
    EXPECT_EQ(test.lock()->owned.codex_thread_ids["chat"], "known");
}

TEST_F(CodexAppServer, ARefusedTurnLosesNoText) {
    must(start());
    server.refuse(server.open_thread(server.greet()), "Out of credits.");
    exit(0);
    EXPECT_THAT(cards(), ElementsAre("Codex could not start that. | Out of credits. Your message "
                                     "was not sent. What you wrote: “Fix it”"));
    EXPECT_THAT(thread(), ElementsAre("activity: Not sent: Fix it"));
}

TEST_F(CodexAppServer, DyingDuringATurnIsReportedAndReturnsAnAnswerThatWasHeld) {
    start_turn();
    server.ask(7, command_approval, R"({"command":"make"})");
    server.settle();
    replies::core_answer(test, {.card_id = chat().card().id, .action = "deny", .note = "Not now"});
    exit(101, "thread panicked\n");
    EXPECT_THAT(cards(),
                ElementsAre(undelivered("Codex stopped before your message was sent.", "Not now"),
                            HasSubstr("Codex stopped during the turn. | thread panicked")));
    EXPECT_EQ(chat().state(), SessionState::Idle);
}

// A window where the user was typing on a card says why the card went: Codex took back the one that
// it resolved, and the session ended for the one that waited when Codex died.
TEST_F(CodexAppServer, ACardThatWaitedWhenCodexDiedIsNamedAsItsSessionEnding) {
    start_turn();
    server.ask(7, command_approval, R"({"command":"make"})");
    server.settle();
    const auto resolved = chat().card().id;
    server.notify("serverRequest/resolved", R"({"requestId":7})");
    server.ask(8, command_approval, R"({"command":"make check"})");
    server.settle();
    const auto waiting = chat().card().id;
    exit(101, "thread panicked\n");
    EXPECT_THAT(test.lock()->store.left_cards,
                ElementsAre(LeftCard{waiting, CardLeaving::SessionEnded}));
    EXPECT_NE(resolved, waiting);
}

TEST_F(CodexAppServer, DyingBetweenTurnsCarriesTheTextToANewOne) {
    start_turn();
    reply("Next", SendMode::Interrupt);
    server.expect("turn/interrupt");
    server.end_turn("interrupted");
    server.expect("turn/start");
    FakeAppServer next(test.home);
    server.exit(1);
    EXPECT_EQ(next.begin_turn(next.open_thread(next.greet())), "Next");
    EXPECT_THAT(thread(), ElementsAre("user: Fix it", "user: Next"));
    EXPECT_THAT(cards(), IsEmpty());
    // The new app-server has it, and the record lets it go.
    EXPECT_TRUE(eventually([&] { return test.lock()->sessions->words.entries().empty(); }));
}

TEST_F(CodexAppServer, StallingOnANoteEndsItAndReturnsTheNote) {
    start_turn();
    reply("Hello?");
    outwait_server();
    EXPECT_THAT(cards(),
                ElementsAre(undelivered(
                    "Codex did not pick up your note in time, so it was not sent.", "Hello?")));
    EXPECT_EQ(thread().back(), "activity: Not sent: Hello?");
}

// A note that the turn ended without taking goes to the next app-server, and shows as sent once
// that one has it.
TEST_F(CodexAppServer, ANoteThatTheNextAppServerTakesShowsAsSent) {
    start_turn();
    reply("Steered");
    server.expect("turn/steer");
    server.end_turn("completed", "Done.");
    server.settle();
    FakeAppServer next(test.home);
    server.exit(1);
    EXPECT_EQ(next.begin_turn(next.open_thread(next.greet())), "Steered");
    next.settle();
    EXPECT_THAT(thread(), ElementsAre("user: Fix it", "user: Steered"));
    EXPECT_THAT(cards(), IsEmpty());
}

TEST_F(CodexAppServer, StallingOnATurnIsEndedByASecondStop) {
    must(start());
    server.open_thread(server.greet());
    stop();
    stop();
    outwait_server();
    EXPECT_THAT(cards(), ElementsAre(undelivered("Stopped before your note was sent.", "Fix it")));
}

TEST_F(CodexAppServer, AReplyWaitsForTheLastOneToEndAndComesBackIfNoneStarts) {
    start_turn();
    server.end_turn("completed", "Done.");
    ASSERT_TRUE(eventually([&] { return server.has_input_closed(); }));
    must(files::remove(test.home / "bin/codex"));
    chat().answer({.action = "reply", .note = "More"});
    EXPECT_EQ(chat().state(), SessionState::Working);
    exit(0);
    ASSERT_TRUE(eventually([&] { return !cards().empty(); }));
    EXPECT_THAT(cards(),
                ElementsAre(AllOf(HasSubstr("Codex could not pick it up again: could not start "),
                                  HasSubstr("“More”"))));
    EXPECT_EQ(chat().state(), SessionState::Idle);
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

TEST_F(CodexAppServer, ClosingPelkoReturnsWhatCodexHasNotTaken) {
    start_turn();
    reply("Unanswered");
    test.stop();
    EXPECT_THAT(cards(),
                ElementsAre(undelivered("Pelko closed before your reply was sent.", "Unanswered")));
}

TEST_F(CodexAppServer, AKillLeavesWhatCodexHasNotTakenToComeBackOnce) {
    start_turn();
    reply("Unanswered");
    const Persisted::ByChat<std::vector<std::string>> once{{"chat", {"Unanswered"}}};
    ASSERT_TRUE(eventually([&] { return test.saved_replies() == once; }));
    test.kill();
    EXPECT_THAT(cards(), ElementsAre("Pelko closed before it could confirm delivery. | Check the "
                                     "chat before sending again. What you wrote: “Unanswered”"));
}

// Codex may act on an answer as soon as it reads it: by then the state file no longer holds the
// answer for undo, where a kill would give its note back as never sent, but has it on its way. The
// deck is large, so that a save takes longer than the answer's way to Codex.
TEST_F(CodexAppServer, AnAnswerIsOnItsWayOnDiskBeforeCodexHasIt) {
    {
        auto state = test.lock();
        for (Card& card : test::sample_deck(2'000)) state->store.deck.push_back(std::move(card));
        publish_core_change(test, state);
    }
    write_persist_queue(test);
    start_turn();
    server.ask(7, "item/tool/requestUserInput", R"({"questions":[{"id":"a","question":"Why?"}]})");
    server.settle();
    must(replies::core_answer(
        test, {.card_id = chat().card().id, .action = "primary", .note = "It is warm"}));
    clock.advance(test.config.undo_window);
    // The undo window ends as the core's tick finds it, which then saves.
    std::thread tick([&] { replies::core_tick(test); });
    EXPECT_EQ(server.receive()["result"],
              parsed(R"({"answers":{"a":{"answers":["It is warm"]}}})"));
    test.kill([&] { tick.join(); });
    EXPECT_THAT(cards(), ElementsAre(HasSubstr(std::string(deck::closed_unconfirmed_title))));
}

// A follow-up that is being sent is saved as such until Codex has it, and its restart shows it as
// unconfirmed: saving the message that the app-server holds for it too would give it back twice. A
// reply to a card in the same words is another message, which is saved, and comes back after a
// kill.
TEST_F(CodexAppServer, AFollowUpThatIsBeingSentIsSavedOnlyAsTheFollowUp) {
    send_follow_up_to_next();
    reply_to_card("Queued");
    reply("Not queued");
    const Persisted::ByChat<std::vector<std::string>> once{{"chat", {"Queued\n\nNot queued"}}};
    ASSERT_TRUE(eventually([&] { return test.saved_replies() == once; }));
    EXPECT_THAT(store_to_persisted(test.lock(), wall_now()).follow_ups.at("chat").queue.items,
                SizeIs(2));

    test.kill();
    EXPECT_THAT(cards(), ElementsAre("Done.",
                                     "Pelko closed before it could confirm delivery. | Check the "
                                     "chat before sending again. What you wrote: “Queued\n\nNot "
                                     "queued”"));
    EXPECT_THAT(test.lock()->chats.follow_ups["chat"].items,
                ElementsAre(Field(&FollowUp::text, "Queued"), Field(&FollowUp::text, "Later")));
}

// A follow-up that is being sent when Pelko closes comes back once: on the notice of what Codex
// did not take, and no longer in its queue after the restart, which keeps the others as they were.
TEST_F(CodexAppServer, AFollowUpThatIsBeingSentWhenPelkoClosesComesBackOnce) {
    send_follow_up_to_next();
    test.stop();
    EXPECT_THAT(cards(), ElementsAre("Done.", undelivered(deck::closed_reason, "Queued")));
    EXPECT_THAT(test.lock()->chats.follow_ups["chat"].items,
                ElementsAre(AllOf(Field(&FollowUp::text, "Later"),
                                  Field(&FollowUp::timing, FollowUpTiming::WhenFinished))));
}

// A reply to a card that reaches a live app-server is its message from then on, in the reply's own
// entry: beside a message of the same words it is saved once, and comes back once, on a notice of
// its own.
TEST_F(CodexAppServer, AReplyToACardThatTheAppServerTookIsSavedAndGivenBackOnce) {
    start_turn();
    reply("Card reply");
    const auto id = reply_to_card("Card reply");
    EXPECT_TRUE(test.lock()->sessions->words.find(id));
    // Each steer is saved apart, for a start to look for in the rollout.
    const Persisted::ByChat<std::vector<std::string>> both{{"chat", {"Card reply", "Card reply"}}};
    EXPECT_EQ(store_to_persisted(test.lock(), wall_now()).pending_desktop_replies, both);
    test.stop();
    const auto notice = undelivered(deck::closed_reason, "Card reply");
    EXPECT_THAT(cards(), testing::UnorderedElementsAre(notice, notice));
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

// After a kill, the state file gives it back once, beside the message that it was steered after.
TEST_F(CodexAppServer, AReplyToACardThatTheAppServerTookComesBackOnceAfterAKill) {
    start_turn();
    reply("Unanswered");
    reply_to_card("Card reply");
    const Persisted::ByChat<std::vector<std::string>> once{{"chat", {"Unanswered", "Card reply"}}};
    ASSERT_TRUE(eventually([&] { return test.saved_replies() == once; }));
    test.kill();
    const auto unconfirmed = [](std::string_view written) {
        return fmt::format(
            "Pelko closed before it could confirm delivery. | Check the chat before "
            "sending again. What you wrote: “{}”",
            written);
    };
    EXPECT_THAT(cards(), ElementsAre(unconfirmed("Unanswered"), unconfirmed("Card reply")));
}

// What an app-server that ended between turns did not take goes on to the next as one message,
// which keeps the card that a reply among it answered, to come back on.
TEST_F(CodexAppServer, WordsCarriedOverTogetherComeBackOnTheCardThatAReplyAmongThemAnswered) {
    start_turn();
    test.lock()->store.sessions.find("chat")->title.reset();
    reply("Run the linter");
    const auto first = server.expect("turn/steer");
    reply_to_card("Then the tests");
    const auto second = server.expect("turn/steer");
    server.end_turn("completed", "Done.");
    server.refuse(first, "no active turn");
    server.refuse(second, "no active turn");
    server.expect("turn/start");
    must(files::remove(test.home / "bin/codex"));
    exit(1);
    ASSERT_TRUE(eventually([&] { return !cards().empty(); }));
    const auto shown = chat().cards();
    ASSERT_THAT(shown, SizeIs(1));
    EXPECT_THAT(shown[0].body, Optional(HasSubstr("“Run the linter\n\nThen the tests”")));
    EXPECT_EQ(shown[0].session_title, answered_title);
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

/// A chat whose app-server has ended after its turn, and a reply to its card.
struct ResumingRoad : test::Named {
    /// Before the reply: what there is to resume the chat with.
    std::function<void(test::TestCore&)> prepare;
    /// What the notice that gives the reply back says, if it comes back.
    std::optional<std::string_view> reason;
};

class ResumedByACardReply : public CodexAppServer,
                            public testing::WithParamInterface<ResumingRoad> {};

// The app-server that the reply starts takes over the reply's entry; one that cannot start gives
// it back once, with the reason. Never neither, never both, and a kill after changes neither.
TEST_P(ResumedByACardReply, EndsDeliveredOrGivenBackOnce) {
    const auto& road = GetParam();
    start_turn();
    server.end_turn("completed", "Done.");
    ASSERT_TRUE(eventually([&] { return server.has_input_closed(); }));
    exit(0);
    std::optional<FakeAppServer> next;
    if (!road.reason) next.emplace(test.home);
    road.prepare(test);

    const auto id = reply_to_card("Card reply");
    const auto given_back = [&] {
        auto shown = cards();
        std::erase_if(shown, [](const auto& card) { return !card.contains("Card reply"); });
        return shown;
    };
    if (next) {
        {
            // On its way to the next app-server, in its own entry, which is saved once.
            const auto state = test.lock();
            ASSERT_TRUE(state->sessions->words.find(id));
            EXPECT_TRUE(state->sessions->words.find(id)->answered);
            EXPECT_THAT(state->sessions->words.entries(), SizeIs(1));
        }
        write_persist_queue(test);
        EXPECT_THAT(test.saved_replies(), ElementsAre(Pair("chat", ElementsAre("Card reply"))));
        EXPECT_EQ(next->begin_turn(next->open_thread(next->greet())), "Card reply");
        next->settle();
    }
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    EXPECT_THAT(test.lock()->codex->in_transit, IsEmpty());
    EXPECT_THAT(given_back(), SizeIs(road.reason ? 1 : 0));
    if (road.reason) {
        EXPECT_THAT(given_back(), ElementsAre(HasSubstr(*road.reason)));
    }

    test.kill();
    EXPECT_THAT(given_back(), SizeIs(road.reason ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ResumedByACardReply,
    testing::Values(ResumingRoad{"TheNextAppServerTakesIt", [](test::TestCore&) {}},
                    ResumingRoad{"ItsFolderIsGone",
                                 [](test::TestCore& test) {
                                     test.lock()->owned.codex["chat"].cwd = test.home / "gone";
                                 },
                                 "is no longer there."},
                    ResumingRoad{
                        "CodexIsGone",
                        [](test::TestCore& test) { must(files::remove(test.home / "bin/codex")); },
                        "Codex could not pick it up again"}),
    test::by_name);

class AppServerMessage;

/// Words that a killed Pelko finds in its state file come back with this.
constexpr std::string_view killed_reason = "Pelko closed before it could confirm delivery.";
/// Words that the app-server may have had as it died come back with this.
constexpr std::string_view died_reason =
    "Codex stopped during the turn, so your message was not sent.";

struct MessageRoad {
    std::string name;
    /// Takes a message that the user wrote while the first turn runs its way.
    std::function<void(AppServerMessage&)> go;
    /// What the notice that gives the message back says, if it comes back.
    std::optional<std::string_view> reason;
    /// The message is a reply to a card, which the app-server takes over as its own entry.
    bool as_card_reply = false;
    bool outlives_end_wait = false;
};

void PrintTo(const MessageRoad& road, std::ostream* out) {
    *out << road.name;
}

class AppServerMessage : public CodexAppServer, public testing::WithParamInterface<MessageRoad> {
public:
    static std::vector<MessageRoad> roads();
    /// Codex has the message, has written it down or not, and Pelko's run ends.
    static std::vector<MessageRoad> roads_to_the_end();

protected:
    static constexpr std::string_view message = "Run the linter first";

    bool outlives_end_wait() const override { return GetParam().outlives_end_wait; }

    void send(SendMode mode = SendMode::NextStep) {
        if (GetParam().as_card_reply && mode == SendMode::NextStep) {
            sent_as_card_reply = true;
            reply_to_card(std::string(message));
        } else {
            reply(std::string(message), mode);
        }
    }
    /// The notices that give the message back.
    std::vector<Card> notices() {
        auto shown = chat().cards();
        std::erase_if(shown,
                      [](const Card& card) { return !card.body || !card.body->contains(message); });
        return shown;
    }
    std::vector<std::string> given_back() {
        std::vector<std::string> shown;
        for (const auto& card : notices()) shown.push_back(card.title + " | " + *card.body);
        return shown;
    }
    /// The turn ends before Codex has taken the message, which it is asked to begin the next with:
    /// a message interrupts the turn, and a reply to a card finds the turn ended before its steer.
    /// Gives that turn's start.
    json::Value take_into_next_turn() {
        if (GetParam().as_card_reply) {
            send();
            const auto steer = server.expect("turn/steer");
            server.end_turn("completed", "Done.");
            server.refuse(steer, "no active turn");
            return server.expect("turn/start");
        }
        send(SendMode::Interrupt);
        server.expect("turn/interrupt");
        server.end_turn("interrupted");
        return server.expect("turn/start");
    }
    /// The app-server ends between turns without having taken the message, and the next one
    /// starts to take it over. Gives the next one's first request.
    json::Value end_between_turns() {
        next.emplace(test.home);
        take_into_next_turn();
        server.exit(1);
        return next->receive();
    }

    /// Codex writes `text` down as the user's message, at the step that hands it to its model, and
    /// then the `later` lines of its rollout.
    void write_down(std::string_view text = message, std::string_view later = "") {
        write_rollout(test::rollout::user(text, rfc3339_ms(wall_now())) += later);
    }
    /// Codex has put the reason for declining into its model's history, and is killed before it
    /// writes the event that tells of it.
    void write_declined_into_history() {
        write_rollout(test::rollout::history("user", declined(), rfc3339_ms(wall_now())));
    }
    static std::string declined() {
        return fmt::format("The user declined that and said: {}", message);
    }
    void write_rollout(std::string lines) {
        const auto rollout = test.home.write("rollout-T.jsonl", lines);
        auto state = test.lock();
        state->store.sessions.find("chat")->transcript = rollout.native();
        test.core().persist_queue->note_urgent_change();
        publish_core_change(test, state);
    }
    /// The running turn asks to run a command, which the user declines with the message, which
    /// Codex is steered with. Gives the steer, which Codex has answered unless `answered` is false.
    json::Value decline_with_message(bool answered = true) {
        server.ask(7, command_approval, R"({"command":"make"})");
        server.settle();
        chat().answer({.action = "deny", .note = std::string(message)});
        EXPECT_EQ(server.receive()["result"]["decision"], "decline");
        auto steer = server.expect("turn/steer");
        if (answered) server.answer(steer);
        return steer;
    }

    std::optional<FakeAppServer> next;
    bool sent_as_card_reply = false;
};

// What the user writes to a chat whose app-server Pelko runs ends delivered, once Codex has taken
// it, or given back on one notice that says why: never neither, never both, and a kill after
// changes neither. While it is on its way, the state file has it once, to give back once. A reply
// to a card comes back on a notice that shows the card.
TEST_P(AppServerMessage, EndsDeliveredOrGivenBackOnce) {
    const auto& road = GetParam();
    // Only what is written at once is on disk when the kill comes.
    test.config.persist_debounce = 1h;
    start_turn();
    // Only the card's own details can then name the chat on the notice.
    test.lock()->store.sessions.find("chat")->title.reset();
    road.go(*this);

    const bool is_on_its_way = !test.lock()->sessions->words.entries().empty();
    if (!is_on_its_way) {
        EXPECT_THAT(given_back(), SizeIs(road.reason ? 1 : 0));
    }
    flush_persist_now(test);
    if (is_on_its_way) {
        EXPECT_THAT(test.saved_replies(),
                    ElementsAre(Pair("chat", ElementsAre(HasSubstr(std::string(message))))));
    } else {
        EXPECT_THAT(test.saved_replies(), IsEmpty());
    }

    test.kill();
    const auto shown = notices();
    ASSERT_THAT(given_back(), SizeIs(road.reason ? 1 : 0));
    if (road.reason) {
        EXPECT_THAT(given_back()[0], HasSubstr(*road.reason));
        // The state file keeps only the words, and the restart gives them back in the chat.
        const bool shows_card = sent_as_card_reply && !is_on_its_way;
        EXPECT_EQ(shown[0].session_title,
                  shows_card ? std::optional<std::string>(answered_title) : std::nullopt);
    }
}

std::vector<MessageRoad> AppServerMessage::roads() {
    return {
        {"CodexTakesItIntoTheRunningTurn",
         [](AppServerMessage& road) {
             road.send();
             road.server.answer(road.server.expect("turn/steer"));
             road.server.take_up(message);
             road.server.settle();
         }},
        // Codex keeps a steer in memory until the turn's next step, and a stop drops it.
        {"CodexTakesItAndAMessageInterruptsTheTurnFirst",
         [](AppServerMessage& road) {
             road.send();
             road.server.answer(road.server.expect("turn/steer"));
             road.reply("Do this instead", SendMode::Interrupt);
             road.interrupt_for(fmt::format("{}\n\nDo this instead", message));
         }},
        {"CodexTakesItAndTheUserStopsTheChatFirst",
         [](AppServerMessage& road) {
             road.send();
             road.server.answer(road.server.expect("turn/steer"));
             road.stop();
             road.server.expect("turn/interrupt");
             road.server.end_turn("interrupted");
             road.exit(0);
         },
         stopped_before_note},
        {"CodexTakesItAndTheTurnFailsFirst",
         [](AppServerMessage& road) {
             road.send();
             road.server.answer(road.server.expect("turn/steer"));
             road.server.end_turn("failed");
             EXPECT_EQ(road.server.begin_turn(road.server.expect("turn/start")), message);
             road.server.settle();
         }},
        // Pelko asks again with a model that the account has, which carries only the turn's own
        // words: the steer goes with the turn after.
        {"CodexTakesItAndTheTurnFailsForWantOfItsModelFirst",
         [](AppServerMessage& road) {
             road.send();
             road.server.answer(road.server.expect("turn/steer"));
             road.server.end_turn("failed", "", parsed(R"({"message":"model_not_found"})"));
             road.server.answer(road.server.expect("model/list"),
                                R"({"data":[{"id":"z","isDefault":true}]})");
             EXPECT_EQ(road.server.begin_turn(road.server.expect("turn/start")), "Fix it");
             road.server.end_turn("completed", "Fixed.");
             EXPECT_EQ(road.server.begin_turn(road.server.expect("turn/start")), message);
             road.server.settle();
         }},
        {"CodexTakesItAndTheAppServerDiesFirst",
         [](AppServerMessage& road) {
             road.send();
             road.server.answer(road.server.expect("turn/steer"));
             road.exit(1);
         },
         died_reason},
        {"CodexStartsTheNextTurnWithIt",
         [](AppServerMessage& road) {
             road.send(SendMode::Interrupt);
             road.interrupt_for(message);
         }},
        {"TheTurnEndsFirstAndTheNextTakesIt",
         [](AppServerMessage& road) {
             road.send();
             const auto steer = road.server.expect("turn/steer");
             road.server.end_turn("completed", "Done.");
             road.server.refuse(steer, "no active turn");
             EXPECT_EQ(road.server.begin_turn(road.server.expect("turn/start")), message);
             road.server.settle();
         }},
        {"CodexRefusesTheTurnThatCarriesIt",
         [](AppServerMessage& road) {
             road.server.refuse(road.take_into_next_turn(), "Out of credits.");
             road.exit(0);
         },
         "Codex could not start that. | Out of credits. Your message was not sent."},
        {"TheUserStopsTheChatBeforeItGoes",
         [](AppServerMessage& road) {
             road.send(SendMode::Interrupt);
             road.stop();
             road.server.end_turn("interrupted");
             road.exit(0);
         },
         stopped_before_note},
        {"TheUserStopsTheChatAndCodexRefusesTheSteer",
         [](AppServerMessage& road) {
             road.send();
             const auto steer = road.server.expect("turn/steer");
             road.stop();
             road.server.end_turn("interrupted");
             road.server.refuse(steer, "no active turn");
             road.exit(0);
         },
         stopped_before_note},
        {"TheAppServerDiesWithItUnanswered",
         [](AppServerMessage& road) {
             road.send();
             road.server.expect("turn/steer");
             road.exit(1);
         },
         died_reason},
        {"TheAppServerDiesBetweenTurnsAndTheNextTakesIt",
         [](AppServerMessage& road) {
             auto initialize = road.end_between_turns();
             auto& next = *road.next;
             next.answer(initialize);
             next.expect("initialized");
             EXPECT_EQ(next.begin_turn(next.open_thread(next.receive())), message);
             next.settle();
         }},
        {"TheAppServerDiesBetweenTurnsAndNoOtherStarts",
         [](AppServerMessage& road) {
             must(files::remove(road.test.home / "bin/codex"));
             road.take_into_next_turn();
             road.exit(1);
             ASSERT_TRUE(eventually([&] { return !road.given_back().empty(); }));
         },
         "Codex could not pick it up again"},
        {"CodexDoesNotPickItUpInTime",
         [](AppServerMessage& road) {
             road.send();
             road.server.expect("turn/steer");
             road.outwait_server();
         },
         "Codex did not pick up your note in time"},
        {"ItIsTheReasonForDecliningARequest",
         [](AppServerMessage& road) {
             road.decline_with_message();
             road.server.take_up(declined());
             road.server.settle();
         }},
        // Codex writes the note down as the user's message as it shows it so, before its model has
        // it: the thread, taken up again, carries it with its next turn, and Pelko gives it neither
        // back nor again.
        {"CodexShowsTheReasonForDecliningAndTheAppServerDiesBeforeItsModelHasIt",
         [](AppServerMessage& road) {
             road.decline_with_message();
             road.server.take_up(declined());
             road.exit(1);
         }},
        // A busy machine may kill the app-server at any point of the reason's way: what Codex
        // wrote into its model's history, the resumed thread carries, told by an event or not.
        {"TheAppServerDiesBeforeCodexAnswersTheSteerWithTheReasonForDeclining",
         [](AppServerMessage& road) {
             road.decline_with_message(false);
             road.exit(1);
         },
         died_reason},
        {"TheAppServerDiesAfterCodexTakesTheReasonForDecliningAndWritesNothing",
         [](AppServerMessage& road) {
             road.decline_with_message();
             road.exit(1);
         },
         died_reason},
        {"CodexPutsTheReasonForDecliningIntoItsHistoryUnansweredAndTheAppServerDies",
         [](AppServerMessage& road) {
             road.decline_with_message(false);
             road.write_declined_into_history();
             road.exit(1);
         }},
        {"CodexPutsTheReasonForDecliningIntoItsHistoryAndTheAppServerDies",
         [](AppServerMessage& road) {
             road.decline_with_message();
             road.write_declined_into_history();
             road.exit(1);
         }},
        {"CodexWritesDownTheReasonForDecliningUntoldAndTheAppServerDies",
         [](AppServerMessage& road) {
             road.decline_with_message();
             road.write_down(declined());
             road.exit(1);
         }},
        {"CodexShowsTheReasonForDecliningBeforeItAnswersTheSteerAndTheAppServerDies",
         [](AppServerMessage& road) {
             const auto steer = road.decline_with_message(false);
             road.server.take_up(declined());
             road.server.answer(steer);
             road.exit(1);
         }},
        {"CodexTakesItAndWritesItDownAndAMessageInterruptsTheTurn",
         [](AppServerMessage& road) {
             road.send();
             road.server.answer(road.server.expect("turn/steer"));
             road.write_down();
             road.reply("Do this instead", SendMode::Interrupt);
             road.interrupt_for("Do this instead");
         }},
        {"CodexTakesItAndWritesItDownAndTheAppServerDies",
         [](AppServerMessage& road) {
             road.send();
             road.server.answer(road.server.expect("turn/steer"));
             road.write_down();
             road.exit(1);
         }},
        // The thread has it as the turn's words: no next app-server is asked for it again.
        {"CodexWritesDownTheTurnThatCarriesItUnansweredAndTheAppServerDies",
         [](AppServerMessage& road) {
             road.take_into_next_turn();
             road.write_down();
             road.exit(1);
             EXPECT_FALSE(road.is_running());
         }},
        // Words of the same text that the user typed before are not these, and a rollout that no
        // process holds open any more tells that Codex never handed these on.
        {"CodexTakesItAndPelkoIsKilledAfterTheSameWordsWereTyped",
         [](AppServerMessage& road) {
             road.send();
             road.server.answer(road.server.expect("turn/steer"));
             road.write_down("Something else");
             road.test.home.write(
                 "rollout-T.jsonl",
                 test::rollout::user(message) +
                     test::rollout::user("Something else", rfc3339_ms(wall_now())));
             road.server.settle();
         },
         deck::closed_reason},
        {"PelkoClosesWhileTheNextAppServerHasItToTake",
         [](AppServerMessage& road) {
             road.end_between_turns();
             road.test.stop();
         },
         deck::closed_reason},
        {"PelkoIsKilledWhileTheNextAppServerHasItToTake",
         [](AppServerMessage& road) { road.end_between_turns(); }, killed_reason},
    };
}

// Codex hands what it was given on to its model at the turn's next step, or as the turn it was
// asked for begins, before Pelko hears of it: Pelko ends the app-server as it closes, and reads
// what Codex wrote down, as the start after a kill does. What it did not write down comes back: as
// not sent once the app-server has ended, and as not confirmed while it may still hand it on.
std::vector<MessageRoad> AppServerMessage::roads_to_the_end() {
    using Step = std::function<void(AppServerMessage&)>;
    const std::pair<std::string_view, Step> handed[] = {
        {"CodexTakesIt",
         [](AppServerMessage& road) {
             road.send();
             road.server.answer(road.server.expect("turn/steer"));
         }},
        {"CodexHasItUnanswered",
         [](AppServerMessage& road) {
             road.send();
             road.server.expect("turn/steer");
         }},
        {"ItIsTheReasonForDecliningARequest",
         [](AppServerMessage& road) { road.decline_with_message(); }},
        {"CodexHasTheTurnThatCarriesItUnanswered",
         [](AppServerMessage& road) { road.take_into_next_turn(); }},
    };
    const auto declined = fmt::format("The user declined that and said: {}", message);
    const auto written_as = [&](std::string_view setup) {
        return setup.starts_with("ItIsTheReason") ? std::string_view(declined) : message;
    };
    const struct {
        std::string_view name;
        Step go;
        std::string_view reason;
        bool outlives_end_wait = false;
    } endings[] = {
        {"AsPelkoCloses", [](AppServerMessage& road) { road.test.stop(); }, deck::closed_reason},
        {"AsPelkoClosesAndItOutlivesTheWait", [](AppServerMessage& road) { road.test.stop(); },
         killed_reason, true},
        {"AsPelkoIsKilled", [](AppServerMessage& road) { road.server.settle(); }, killed_reason},
    };

    std::vector<MessageRoad> roads;
    for (const auto& ending : endings) {
        const auto add = [&](std::string_view setup, std::string_view writing, Step go,
                             std::optional<std::string_view> reason) {
            roads.push_back({.name = fmt::format("{}{}{}", setup, writing, ending.name),
                             .go =
                                 [go, end = ending.go](AppServerMessage& road) {
                                     go(road);
                                     end(road);
                                 },
                             .reason = reason,
                             .outlives_end_wait = ending.outlives_end_wait});
        };
        for (const auto& [setup, hand] : handed) {
            add(setup, "", hand, ending.reason);
            add(
                setup, "AndCodexWritesItDown",
                [hand, text = std::string(written_as(setup))](AppServerMessage& road) {
                    hand(road);
                    road.write_down(text);
                },
                std::nullopt);
        }
        add(
            "CodexTakesIt", "AndCodexWritesItDownEarlyInALongTurn",
            [hand = handed[0].second](AppServerMessage& road) {
                hand(road);
                std::string later;
                while (later.size() < 2 << 20) {
                    later += test::rollout::record(
                        "event_msg",
                        {{"type", "agent_message"}, {"message", std::string(300'000, 'x')}},
                        rfc3339_ms(wall_now()));
                }
                road.write_down(message, later);
            },
            std::nullopt);
    }
    return roads;
}

/// Each road, for a message and for a reply to a card.
std::vector<MessageRoad> message_and_card_reply_roads() {
    auto roads = AppServerMessage::roads();
    std::ranges::move(AppServerMessage::roads_to_the_end(), std::back_inserter(roads));
    const auto count = roads.size();
    for (std::size_t i = 0; i < count; ++i) {
        auto road = roads[i];
        road.as_card_reply = true;
        roads.push_back(road);
    }
    return roads;
}

INSTANTIATE_TEST_SUITE_P(Roads, AppServerMessage, testing::ValuesIn(message_and_card_reply_roads()),
                         [](const auto& info) {
                             return std::string(info.param.name) +
                                    (info.param.as_card_reply ? "AsACardReply" : "");
                         });

class AppServerAnswer;

struct AnswerRoad : test::Named {
    /// Takes the answer to a question of the first turn on from the moment that Codex is given it.
    std::function<void(AppServerAnswer&)> go;
    /// What the notice that gives the answer back says, if it comes back.
    std::optional<std::string_view> reason;
    bool outlives_end_wait = false;
};

class AppServerAnswer : public CodexAppServer, public testing::WithParamInterface<AnswerRoad> {
public:
    static std::vector<AnswerRoad> roads();

protected:
    bool outlives_end_wait() const override { return GetParam().outlives_end_wait; }

    static constexpr std::string_view note = "Name it after the river";
    /// What the question's call gives the model, once Codex has handed the answer on.
    static constexpr std::string_view answers =
        R"({"answers":{"a":{"answers":["Name it after the river"]}}})";

    /// The answer, as a later turn of the chat is given it.
    static std::string carried() {
        return fmt::format("{}{}", messages::user_answers_opening, note);
    }

    /// The running turn asks a question, which the user answers with the note; the undo window
    /// holds the answer.
    void hold_answer() {
        server.ask(7, "item/tool/requestUserInput",
                   R"({"itemId":"call-q","questions":[{"id":"a","question":"Which name?"}]})");
        server.settle();
        must(replies::core_answer(
            test, {.card_id = chat().card().id, .action = "primary", .note = std::string(note)}));
    }
    /// The answer is given to Codex, at the end of the undo window.
    void give_answer() {
        hold_answer();
        auto state = test.lock();
        replies::settle_removed_cards(test, state, take_held_card(state->store));
        publish_core_change(test, state);
        state.unlock();
        expect_answer();
    }
    void expect_answer() { EXPECT_EQ(server.receive()["result"], parsed(answers)); }
    /// Codex writes down what the question's call gave: the answer, or that a stop aborted it.
    void write_down(std::string_view output) {
        write_rollout(asked + test::rollout::call_output("call-q", output));
    }
    /// The rollout as Codex wrote it down while the question was asked.
    Path write_rollout(std::string_view lines = asked) {
        auto rollout = test.home.write("rollout-T.jsonl", lines);
        auto state = test.lock();
        state->store.sessions.find("chat")->transcript = rollout.native();
        test.core().persist_queue->note_urgent_change();
        publish_core_change(test, state);
        return rollout;
    }
    /// Codex still runs the thread, and holds its rollout open, where it may yet write the answer.
    void keep_rollout_open() {
        const auto rollout = write_rollout();
        running_codex.emplace(
            must(Child::spawn({.program = "/bin/sh",
                               .arguments = {"-c", R"(exec 3<"$0"; exec sleep 60)", rollout}})));
        ASSERT_TRUE(eventually([&]() -> bool {
            return platform::files_held_open({&rollout, 1}).front();
        }));
    }

    static inline const std::string asked =
        test::rollout::call("request_user_input", "call-q", "{}");
    std::optional<Child> running_codex;

    std::vector<std::string> given_back() { return cards_with(note); }
};

// The answer to a question of a chat whose app-server Pelko runs is delivered once Codex has handed
// it to its model, which it does at the turn's next step: a turn that stops before then drops it.
// Then it goes with the next turn, or comes back on one notice that says why; never both, never
// neither, and a kill after changes neither.
TEST_P(AppServerAnswer, EndsDeliveredOrGivenBackOnce) {
    const auto& road = GetParam();
    test.config.persist_debounce = 1h;
    start_turn();
    road.go(*this);

    const auto on_its_way = test.lock()->sessions->words.entries();
    flush_persist_now(test);
    Persisted::ByChat<std::vector<std::string>> saved;
    for (const auto& entry : on_its_way | std::views::values) saved["chat"].push_back(entry.text);
    EXPECT_EQ(test.saved_replies(), saved);
    EXPECT_THAT(given_back(), SizeIs(road.reason && on_its_way.empty() ? 1 : 0));
    test.kill();
    ASSERT_THAT(given_back(), SizeIs(road.reason ? 1 : 0));
    if (road.reason) {
        EXPECT_THAT(given_back()[0], HasSubstr(*road.reason));
    }
}

std::vector<AnswerRoad> AppServerAnswer::roads() {
    return {
        {"TheTurnGoesOnWithIt",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.server.end_turn("completed", "Named.");
             ASSERT_TRUE(eventually([&] { return road.server.has_input_closed(); }));
             road.exit(0);
         }},
        {"CodexHandsItOnAndTheUserStopsTheChatLater",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.server.ask(8, command_approval, R"({"command":"touch river"})");
             road.server.settle();
             road.reply("Then tidy up");
             road.stop();
             road.server.expect("turn/interrupt");
             road.server.end_turn("interrupted");
             road.exit(0);
         }},
        {"AMessageInItsUndoWindowInterruptsTheTurnBeforeCodexHandsItOn",
         [](AppServerAnswer& road) {
             road.hold_answer();
             must(replies::core_send_message(road.test, "chat", "Stop there", SendMode::Interrupt));
             road.expect_answer();
             road.write_down("aborted by user after 0.1s");
             road.interrupt_for(road.carried() + "\n\nStop there");
         }},
        // Codex asked its model with the answer, which every later request of the thread carries.
        {"AMessageInterruptsTheTurnAfterCodexHandedItOn",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.write_down(answers);
             road.reply("Stop there", SendMode::Interrupt);
             road.interrupt_for("Stop there");
         }},
        {"TheUserStopsTheChatBeforeCodexHandsItOn",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.stop();
             road.server.expect("turn/interrupt");
             road.server.end_turn("interrupted");
             road.exit(0);
         },
         stopped_before_note},
        {"TheAppServerDiesBeforeCodexHandsItOn",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.exit(1);
         },
         died_reason},
        // The thread, taken up again, carries the answer that Codex wrote down before it died.
        {"TheAppServerDiesAfterCodexHandedItOn",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.write_down(answers);
             road.exit(1);
         }},
        {"PelkoIsKilledBeforeCodexHandsItOn",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.server.settle();
         },
         killed_reason},
        // The start after reads what Codex wrote down before it ended with Pelko.
        {"PelkoIsKilledAfterCodexHandedItOn",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.write_down(answers);
             road.server.settle();
         }},
        // Pelko ends the app-server first, so that its rollout tells all that it handed on.
        {"PelkoClosesAfterCodexHandedItOn",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.write_down(answers);
             road.test.stop();
         }},
        // The start after a kill cannot tell what a Codex that still runs the thread will do.
        {"PelkoIsKilledWhileCodexMayStillHandItOn",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.keep_rollout_open();
             road.server.settle();
         },
         killed_reason},
        {"PelkoIsKilledAndCodexEndsWithoutHandingItOn",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.write_rollout();
             road.server.settle();
         },
         deck::closed_reason},
        {"PelkoClosesBeforeCodexHandsItOn",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.test.stop();
         },
         deck::closed_reason},
        // What an app-server that goes on has written down by then is all that Pelko can know.
        {"PelkoClosesAfterCodexHandedItOnAndItOutlivesTheWait",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.write_down(answers);
             road.test.stop();
         },
         std::nullopt, true},
        {"PelkoClosesBeforeCodexHandsItOnAndItOutlivesTheWait",
         [](AppServerAnswer& road) {
             road.give_answer();
             road.test.stop();
         },
         killed_reason, true},
    };
}

INSTANTIATE_TEST_SUITE_P(Roads, AppServerAnswer, testing::ValuesIn(AppServerAnswer::roads()),
                         test::by_name);

class HandedToCodex;

/// A road on which Pelko hands a running turn of the chat words that Codex writes down in its
/// rollout as the user's prompt, just as the user's own typing in Codex.
struct GivenRoad : test::Named {
    /// Takes the turn down that road, and gives the text that Codex was handed.
    std::function<std::string(HandedToCodex&)> hand_over;
};

class HandedToCodex : public CodexAppServer, public testing::WithParamInterface<GivenRoad> {
public:
    static std::vector<GivenRoad> roads();

protected:
    void SetUp() override {
        CodexAppServer::SetUp();
        rollout = test.home.write("rollout-T.jsonl",
                                  test::rollout::user("Fix it", rfc3339_ms(wall_now())));
        must(start());
        server.begin_turn(server.open_thread(server.greet(), rollout.native()));
        server.settle();
    }

    void add_follow_up(std::string text, FollowUpTiming timing) {
        const auto view = replies::chat_follow_ups_view(test.lock(), "chat").value();
        must(replies::core_follow_up(test, "chat", AddFollowUp{text, timing, view.turn_id}));
    }
    /// A command of the turn asks for approval, which the user gives or refuses.
    void answer_approval(Answer answer) {
        server.ask(7, command_approval, R"({"command":"/bin/bash -lc 'rm -r build'"})");
        server.settle();
        for (const auto& card : chat().cards()) {
            if (card.kind == CardKind::Permission) answer.card_id = card.id;
        }
        must(replies::core_answer(test, std::move(answer)));
        auto state = test.lock();
        replies::settle_removed_cards(test, state, take_held_card(state->store));
        state.unlock();
        server.receive();
    }
    static std::string steered(const json::Value& steer) {
        return std::string(steer["params"]["input"][0]["text"].string_or());
    }

    /// A notice that gives back words of the user's, which stays through the chat's next turns.
    std::string post_notice() {
        post_unsent_text(test.lock(), "chat", stopped_before_note, "Earlier words", wall_now());
        for (const auto& card : chat().cards()) {
            if (card.body && card.body->contains("Earlier words")) return card.id;
        }
        throw std::runtime_error("no notice");
    }
    /// Codex writes `text` down as the user's prompt, a second from now.
    void write_down(std::string_view text) {
        test.home.append(rollout, test::rollout::user(text, rfc3339_ms(wall_now() + 1s)));
        std::filesystem::last_write_time(rollout, std::filesystem::last_write_time(rollout) + 1s);
    }

    Path rollout;
};

// Codex writes down what a running turn was handed as the user's prompt, word for word, and may do
// so after the user has replied on a notice of the chat: Pelko knows the prompt for its own, and
// the reply waits for its undo window.
TEST_P(HandedToCodex, IsKnownAsGivenByPelkoAndOvertakesNoReply) {
    const auto notice = post_notice();
    const auto given = GetParam().hand_over(*this);
    must(replies::core_answer(test, {.card_id = notice, .action = "primary", .note = "Go on"}));
    write_down(given);
    chats::detect_moved_on(test);
    EXPECT_THAT(test.lock()->store.held,
                Optional(Field(&HeldAnswer::card, Field(&Card::id, notice))));
    EXPECT_THAT(prompts_given(test.lock(), "chat"), testing::Contains(test::prompt_of(given)));
}

std::vector<GivenRoad> HandedToCodex::roads() {
    return {

        GivenRoad{"AFollowUpSteeredIntoTheTurn",
                  [](HandedToCodex& at) {
                      at.add_follow_up("Check the logs", FollowUpTiming::NextStep);
                      at.server.notify("item/completed",
                                       R"({"item":{"type":"commandExecution","id":"a"}})");
                      return at.steered(at.server.expect("turn/steer"));
                  }},
        GivenRoad{"AFollowUpThatBeginsTheNextTurn",
                  [](HandedToCodex& at) {
                      at.add_follow_up("Then sum up", FollowUpTiming::WhenFinished);
                      at.server.end_turn("completed", "Done.");
                      return at.server.begin_turn(at.server.expect("turn/start"));
                  }},
        GivenRoad{"TheReasonOfADenial",
                  [](HandedToCodex& at) {
                      at.answer_approval({.action = "deny", .note = "Use make clean"});
                      return at.steered(at.server.expect("turn/steer"));
                  }},
        GivenRoad{"TheNoteOfAnAllow",
                  [](HandedToCodex& at) {
                      at.answer_approval({.action = "primary", .note = "Quote the names"});
                      return at.steered(at.server.expect("turn/steer"));
                  }},
        GivenRoad{"RepliesJoinedBehindAnInterrupt", [](HandedToCodex& at) {
                      at.reply("One", SendMode::Interrupt);
                      at.reply("Two", SendMode::Interrupt);
                      at.server.expect("turn/interrupt");
                      at.server.expect("turn/interrupt");
                      at.server.end_turn("interrupted");
                      auto given = at.server.begin_turn(at.server.expect("turn/start"));
                      EXPECT_EQ(given, "One\n\nTwo");
                      return given;
                  }}};
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, HandedToCodex, testing::ValuesIn(HandedToCodex::roads()),
                         test::by_name);

// What comes back to the user was not Codex's to write down: typing the same in Codex is typing.
TEST_F(CodexAppServer, WhatComesBackIsNoLongerGivenToTheThread) {
    start_turn();
    reply("Taken");
    const auto steer = server.expect("turn/steer");
    stop();
    server.expect("turn/interrupt");
    server.refuse(steer, "no active turn");
    server.end_turn("interrupted");
    exit(0);
    EXPECT_THAT(cards(), ElementsAre(undelivered("Stopped before your note was sent.", "Taken")));
    EXPECT_THAT(prompts_given(test.lock(), "chat"), ElementsAre(test::prompt_of("Fix it")));
}

// A steer that comes too late for its turn starts the next: Codex writes its words down once, and
// the same words typed in Codex besides are the user's.
TEST_F(CodexAppServer, WordsHandedOnAfterARefusedSteerAreGivenOnce) {
    start_turn();
    reply("Too late");
    const auto late = server.expect("turn/steer");
    server.end_turn("completed", "Done.");
    server.refuse(late, "no active turn");
    EXPECT_EQ(server.begin_turn(server.expect("turn/start")), "Too late");
    server.settle();
    EXPECT_THAT(prompts_given(test.lock(), "chat"),
                ElementsAre(test::prompt_of("Fix it"), test::prompt_of("Too late")));
}

// A stop taken back in its undo window stops nothing: what was written meanwhile waits for the
// turn's end, as beside any card that the turn waits on, and begins the next turn there.
TEST_F(CodexAppServer, WhatIsWrittenBehindAStopThatIsTakenBackBeginsTheNextTurn) {
    start_turn();
    server.ask(7, command_approval, R"({"command":"make"})");
    server.settle();
    must(replies::core_answer(
        test, {.card_id = chat().card().id, .action = "stop", .note = "Wrong folder"}));
    reply("Then the docs");
    server.settle();
    replies::core_undo(test);
    EXPECT_EQ(chat().card().draft, "Wrong folder");
    chat().answer({.action = "primary"});
    EXPECT_EQ(server.receive()["result"]["decision"], "accept");
    server.end_turn("completed", "Made.");
    EXPECT_EQ(server.begin_turn(server.expect("turn/start")), "Then the docs");
    server.settle();
    EXPECT_THAT(cards(), IsEmpty());
    EXPECT_THAT(thread(), ElementsAre("user: Fix it", "user: Then the docs"));
}

// The same where the turn ends by itself while the undo window holds a bare stop: the message was
// on its way before the follow-up that the turn's end makes due, and goes first, alone.
TEST_F(CodexAppServer, WhatIsWrittenBehindAStopGoesAheadOfTheFollowUpThatTheTurnsEndMakesDue) {
    start_turn();
    test.lock()->chats.follow_ups["chat"].items = {
        {.id = "g", .text = "Later", .timing = FollowUpTiming::WhenFinished}};
    server.ask(7, command_approval, R"({"command":"make"})");
    server.settle();
    must(replies::core_answer(test, {.card_id = chat().card().id, .action = "stop"}));
    must(replies::core_send_message(test, "chat", "Then the docs", SendMode::NextStep));
    server.settle();
    server.end_turn("completed", "Made.");
    EXPECT_EQ(server.begin_turn(server.expect("turn/start")), "Then the docs");
    server.settle();
    server.end_turn("completed", "Documented.");
    EXPECT_EQ(server.begin_turn(server.expect("turn/start")), "Later");
    server.settle();
    EXPECT_THAT(thread(), ElementsAre("user: Fix it", "user: Then the docs", "user: Later"));
}

class WrittenAfterAStop;

struct StopRoad : test::Named {
    /// From the turn's start on, the user stops it and writes the message, and its app-server ends.
    std::function<void(WrittenAfterAStop&)> go;
    /// What the notice that gives back the stop's note says; none for a stop without one.
    std::optional<std::string_view> note_reason;
};

class WrittenAfterAStop : public CodexAppServer, public testing::WithParamInterface<StopRoad> {
public:
    static std::vector<StopRoad> roads();

protected:
    static constexpr std::string_view note = "Wrong folder";
    static constexpr std::string_view message = "Build it in the other one";

    /// The turn asks to run a command, which the user denies, stopping the turn, with the note:
    /// the undo window holds the answer.
    void hold_stop() {
        server.ask(7, command_approval, R"({"command":"make"})");
        server.settle();
        must(replies::core_answer(
            test, {.card_id = chat().card().id, .action = "stop", .note = std::string(note)}));
    }
    /// The undo window ends: Codex is told to cancel the command, and the turn.
    void send_stop() {
        {
            auto state = test.lock();
            replies::settle_removed_cards(test, state, take_held_card(state->store));
            publish_core_change(test, state);
        }
        EXPECT_EQ(server.receive()["result"]["decision"], "cancel");
        server.expect("turn/interrupt");
    }
    void write() { reply(std::string(message)); }
    /// The app-server is killed. Once Pelko hears of it, the next one may start at once.
    void kill() { server.exit(1); }
    /// The same, and Pelko has heard of it.
    void kill_and_hear() { exit(1); }
    /// The stopped turn ends, and Pelko closes its app-server.
    void end_stopped_turn() {
        server.end_turn("interrupted");
        ASSERT_TRUE(eventually([&] { return server.has_input_closed(); }));
        server.exit(0);
    }
};

// What the user writes after stopping a turn is the chat's next words, whether the undo window
// still held the stop or Codex had it, and whether the app-server was killed or closed as the
// stop asks, before or after the words came: the stop takes back only what was written before it.
// Once the app-server is gone, the next one resumes the thread with them.
TEST_P(WrittenAfterAStop, BeginsTheNextTurn) {
    const auto& road = GetParam();
    start_turn();
    FakeAppServer next(test.home);
    road.go(*this);

    const auto resume = next.greet();
    EXPECT_EQ(resume["method"], "thread/resume");
    EXPECT_EQ(resume["params"]["threadId"], "T");
    EXPECT_EQ(next.begin_turn(next.open_thread(resume)), message);
    next.settle();
    EXPECT_THAT(cards_with(message), IsEmpty());
    if (road.note_reason) {
        EXPECT_THAT(cards_with(note), ElementsAre(undelivered(*road.note_reason, note)));
    }
    EXPECT_EQ(thread().back(), fmt::format("user: {}", message));
    EXPECT_TRUE(eventually([&] { return test.lock()->sessions->words.entries().empty(); }));
}

std::vector<StopRoad> WrittenAfterAStop::roads() {
    return {
        {"StopSentThenWrittenThenKilled",
         [](WrittenAfterAStop& road) {
             road.hold_stop();
             road.send_stop();
             road.write();
             road.kill();
         },
         stopped_before_note},
        {"StopHeldThenWrittenThenSentThenKilled",
         [](WrittenAfterAStop& road) {
             road.hold_stop();
             road.write();
             road.send_stop();
             road.kill();
         },
         stopped_before_note},
        // Codex never had the stop, nor its note.
        {"StopHeldThenWrittenThenKilled",
         [](WrittenAfterAStop& road) {
             road.hold_stop();
             road.write();
             road.kill();
         },
         stopped_before_message},
        {"StopHeldThenKilledThenWritten",
         [](WrittenAfterAStop& road) {
             road.hold_stop();
             road.kill_and_hear();
             road.write();
         },
         stopped_before_message},
        {"StopSentThenKilledThenWritten",
         [](WrittenAfterAStop& road) {
             road.hold_stop();
             road.send_stop();
             road.kill_and_hear();
             road.write();
         },
         stopped_before_note},
        {"StopSentThenWrittenThenTheTurnEnds",
         [](WrittenAfterAStop& road) {
             road.hold_stop();
             road.send_stop();
             road.write();
             road.end_stopped_turn();
         },
         stopped_before_note},
        {"StopHeldThenWrittenThenSentThenTheTurnEnds",
         [](WrittenAfterAStop& road) {
             road.hold_stop();
             road.write();
             road.send_stop();
             road.end_stopped_turn();
         },
         stopped_before_note},
        {"StoppedFromTheChatThenWrittenThenKilled",
         [](WrittenAfterAStop& road) {
             road.stop();
             road.server.expect("turn/interrupt");
             road.write();
             road.kill();
         },
         std::nullopt},
    };
}

INSTANTIATE_TEST_SUITE_P(Roads, WrittenAfterAStop, testing::ValuesIn(WrittenAfterAStop::roads()),
                         test::by_name);

}  // namespace
}  // namespace pelko::codex
