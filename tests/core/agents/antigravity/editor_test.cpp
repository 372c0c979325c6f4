// The core against the editor's files and, through the real hook program, a scripted language
// server.

#include <csignal>
#include <thread>

#include "base/json/codec.h"
#include "base/local_socket.h"
#include "base/process.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/plugin_folder.h"
#include "core/agents/antigravity/chats.h"
#include "core/agents/antigravity/detection.h"
#include "core/agents/antigravity/editor/account.h"
#include "core/agents/antigravity/editor/bridge.h"
#include "core/agents/antigravity/editor/helper_runner.h"
#include "core/agents/antigravity/editor/sweep.h"
#include "core/agents/antigravity/state.h"
#include "core/agents/runtime.h"
#include "core/chats/chat_list.h"
#include "core/chats/new_chat.h"
#include "core/chats/thread_view.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/records/persisted.h"
#include "core/replies/send.h"
#include "core/replies/stop.h"
#include "core/sessions/open_requests.h"
#include "core/sessions/state.h"
#include "core/setup/connect.h"
#include "tests/core/agents/antigravity/fixture.h"
#include "tests/support/antigravity/editor_files.h"
#include "tests/support/antigravity/language_server.h"
#include "tests/support/sample_cards.h"

namespace pelko::antigravity {
namespace {

using namespace ::testing;
using test::error_of;
using test::eventually;
using test::must;

constexpr auto send_method = "SendUserCascadeMessage";
constexpr auto answer_method = "HandleCascadeUserInteraction";
constexpr auto cancel_method = "CancelCascadeInvocation";
constexpr auto models_method = "GetCascadeModelConfigData";
constexpr auto not_reached = "That did not reach Antigravity.";

class AntigravityEditor : public AntigravityCore {
protected:
    AntigravityEditor() {
        must(setup::connect_agents(test.start(), std::array{AgentKind::Antigravity}));
    }

    json::Value sidecar() const {
        return must(json::parse(
            test.home.read(antigravity_files::antigravity_plugin_folder(test.config.gemini_home) /
                           antigravity_files::sidecar_file)));
    }

    /// Runs the plug-in's sidecar as the editor would.
    Child start_sidecar() const {
        const auto declared = sidecar();
        return must(Child::spawn({.program = declared["command"].string_or(),
                                  .arguments = {"-c", *declared["args"][1].copy_string()},
                                  .environment = {{"HOME", test.home.path()},
                                                  {"ANTIGRAVITY_LS_ADDRESS", server.address()},
                                                  {"ANTIGRAVITY_CSRF_TOKEN", "token"}},
                                  .clear_environment = true}));
    }

    void await_bridge(bool is_connected) {
        ASSERT_TRUE(
            eventually([&] { return antigravity_bridge_connected(test.lock()) == is_connected; }));
    }

    /// Starts a sidecar once the one before has gone, so that the bridge awaited is the new one's:
    /// the older one is still connected for a moment after its kill, and the newer one's connection
    /// can come after any later step of the test.
    void open_editor() {
        if (bridge) close_editor();
        bridge = start_sidecar();
        await_bridge(true);
    }

    /// Waits until the bridge has answered all that it was asked, before a close would fail it.
    void await_answers() {
        ASSERT_TRUE(
            eventually([&] { return test.lock()->antigravity->editor.pending_calls.empty(); }));
    }

    void close_editor() {
        bridge.reset();
        await_bridge(false);
    }

    void sweep(Duration after = 0s) {
        clock.advance(after);
        sweep_sessions(test);
    }

    void set_running(bool is_running) {
        row.running = is_running;
        row.modified = wall_now();
        editor.put(row);
        sweep();
    }

    void begin_turn() {
        clock.advance(1s);
        row.last_input = wall_now();
        set_running(true);
    }

    void end_turn(std::string_view reply) {
        editor.add_turn(row.id, "Go", reply);
        set_running(false);
        sweep(3s);
    }

    Card wait_at(std::string_view payload, int64_t index = 4) {
        editor.set_waiting_step(row.id, index, payload);
        set_running(true);
        return deck().at(0);
    }

    std::string sent_text(size_t index = 0) {
        return *server.call(send_method, index)["items"][0]["text"].copy_string();
    }

    /// The words that the state file, written now, keeps as on their way.
    Persisted::ByChat<std::vector<std::string>> saved_replies() {
        write_persist_queue(test);
        return json::from_text<Persisted>(test.home.read(".pelko/state.json"))
            ->pending_desktop_replies;
    }

    test::EditorFiles editor{test.config.gemini_home};
    test::ConversationRow row{.id = "a", .title = "Tidy up"};
    test::ScriptedLanguageServer server;
    std::optional<Child> bridge;
};

TEST_F(AntigravityEditor, AFinishedTurnBecomesACardWhoseReplyGoesBack) {
    open_editor();
    begin_turn();
    EXPECT_EQ(state_of("a"), SessionState::Working);
    end_turn("Shall I go on?");
    sweep(3s);

    ASSERT_EQ(deck().size(), 1);
    const Card finished = card("Shall I go on?");
    EXPECT_EQ(finished.session_title, "Tidy up");
    EXPECT_EQ(finished.links.value().at(0).label, "Open Antigravity");
    answer(finished, {.action = "primary", .note = " yes "});
    EXPECT_EQ(server.call(send_method),
              parsed("{'cascadeId':'a','items':[{'text':'yes'}],"
                     "'cascadeConfig':{'plannerConfig':{'planModel':'MODEL_PLACEHOLDER_M530'}}}"));
}

// Pelko learns of a turn's end only while the conversation changes: after a kill, the card would
// not come again.
TEST_F(AntigravityEditor, AFinishedTurnsCardIsOnDiskOnceItShows) {
    test.config.persist_debounce = 1h;
    test.start();
    begin_turn();
    end_turn("Shall I go on?");
    EXPECT_THAT(test.saved_state().deck, ElementsAre(Field(&Card::id, card("Shall I go on?").id)));
}

TEST_F(AntigravityEditor, ATurnIsOverOnlyAfterItsQuietTime) {
    row.not_fully_idle = true;
    begin_turn();
    end_turn("Half way.");
    set_running(true);
    set_running(false);
    sweep(60s);
    EXPECT_THAT(deck(), IsEmpty());
    EXPECT_EQ(state_of("a"), SessionState::Working);
    sweep(60s);
    EXPECT_EQ(deck().size(), 1);
}

TEST_F(AntigravityEditor, CardsGoWhenTheUserMovesOn) {
    begin_turn();
    end_turn("One.");
    begin_turn();
    EXPECT_THAT(deck(), IsEmpty());

    end_turn("Two.");
    editor.archive("a", wall_now());
    sweep();
    EXPECT_THAT(deck(), IsEmpty());
    sweep();
    EXPECT_EQ(state_of("a"), std::nullopt);
}

// A reply taken back leaves its words on the card, which the user's moving on does not take away.
TEST_F(AntigravityEditor, ACardWithADraftStaysWhenTheUserMovesOn) {
    begin_turn();
    end_turn("Shall I go on?");
    sweep(3s);
    {
        const auto state = test.lock();
        for (Card& card : state->store.deck.changing()) deck::make_reply_card(card);
    }
    const auto shown = card("Shall I go on?");
    must(replies::core_answer(
        test, {.card_id = shown.id, .action = "primary", .note = "Only the tests"}));
    replies::core_undo(test);
    ASSERT_EQ(card("Shall I go on?").draft, "Only the tests");
    begin_turn();
    sweep();
    EXPECT_THAT(deck(), ElementsAre(Field(&Card::draft, Optional(std::string("Only the tests")))));
}

TEST_F(AntigravityEditor, FollowsAFewIdleConversationsAndListsThemAll) {
    std::vector<test::ConversationRow> rows;
    for (int age = 0; age < 100; ++age) {
        rows.push_back({.id = fmt::format("c{}", age),
                        .running = age == 50,
                        .modified = wall_now() - age * 1min});
    }
    rows[99].preview = "the needle";
    rows.push_back({.id = "sub", .modified = wall_now(), .parent = "c1"});
    editor.put_all(rows);
    editor.archive("c98", wall_now());
    editor.add_turn("c99", "Hello", "Hi");
    sweep(30s);

    EXPECT_EQ(test.lock()->store.sessions.size(), 13);
    EXPECT_EQ(state_of("c50"), SessionState::Working);
    EXPECT_EQ(chats::build_chat_list(test, {}).sessions.size(), 99);
    EXPECT_THAT(chats::core_search_sessions(test, "needle", 9),
                ElementsAre(Field(&SessionSummary::title, "Antigravity")));
    EXPECT_THAT(
        chats::build_chat_list(test, {.archive = ArchiveScope::All}).sessions,
        UnorderedElementsAre(Field(&SessionSummary::id, "c98"), Field(&SessionSummary::id, "sub")));
    editor.set_waiting_step("c99", 0, "");
    EXPECT_EQ(chats::chat_thread_page(test, "c99", std::nullopt, 10).items.at(1).text, "Hi");

    // Only the full listing, every half minute, notices that an old one is gone.
    const auto revision = test.lock()->store.history_revision;
    editor.execute("DELETE FROM conversation_summaries WHERE conversation_id = 'c97'");
    sweep();
    EXPECT_EQ(test.lock()->store.history_revision, revision);
    sweep(30s);
    EXPECT_EQ(test.lock()->store.history_revision, revision + 1);

    open_editor();
    must(replies::core_send_message(test, "c99", "Back to you", SendMode::NextStep));
    EXPECT_EQ(sent_text(), "Back to you");
}

TEST_F(AntigravityEditor, StoppingAtAPermissionDeniesAndCancels) {
    open_editor();
    const Card asked = wait_at(test::permission_step("command", "make"));
    EXPECT_EQ(state_of("a"), SessionState::NeedsYou);
    answer(asked, {.action = "stop"});
    EXPECT_EQ(
        server.call(answer_method)["interaction"],
        parsed("{'trajectoryId':'trajectory-a','stepIndex':4,'permission':{'allow':false,"
               "'userDenyInstruction':'The user stopped you from Pelko. Do nothing else.'}}"));
    EXPECT_EQ(server.call(cancel_method), parsed("{'cascadeId':'a'}"));

    end_turn("Stopping.");
    EXPECT_THAT(deck(), IsEmpty());
    EXPECT_EQ(state_of("a"), SessionState::Idle);
}

TEST_F(AntigravityEditor, QuestionsAreAskedOneByOneAndSurviveAFailure) {
    open_editor();
    server.respond(answer_method, 500);
    const auto questions =
        test::question_entry("Colour?", {"red", "blue"}) + test::question_entry("Why?", {});
    const Card first = wait_at(test::waiting_step(test::proto_field(22, questions)));
    EXPECT_EQ(first.body, "Question 1 of 2.");
    answer(first, {.action = "primary", .option_ids = {{"o2"}}});
    answer(card("Why?"), {.action = "primary", .note = "calm"});

    EXPECT_EQ(server.call(answer_method)["interaction"]["askQuestion"],
              parsed("{'responses':[{'question':'Colour?','selectedOptionIds':['id-blue']},"
                     "{'question':'Why?','writeInResponse':'calm'}],'cancelled':false}"));
    EXPECT_EQ(card(not_reached).body, "Antigravity said no (HTTP 500). What you wrote: “calm”");
    sweep();
    card("Colour?");
    card(not_reached);
}

TEST_F(AntigravityEditor, AnAnswerReachesOnlyTheStepThatItWasGivenFor) {
    open_editor();
    const Card outdated = wait_at(test::permission_step("command", "ls"));
    editor.set_waiting_step("a", 5, test::permission_step("mcp", "wipe"));
    answer(outdated, {.action = "primary"});
    const Card current = card("Use this tool?");

    const Path database = editor.steps_database("a");
    must(files::rename(database, test.home / "away"));
    answer(current, {.action = "session"});
    ASSERT_TRUE(eventually([&] {
        return test.lock()->antigravity->editor.interactions.at("a").deferred.has_value();
    }));
    must(files::rename(test.home / "away", database));
    sweep();
    EXPECT_EQ(server.call(answer_method)["interaction"]["stepIndex"].as_int(), 5);
    EXPECT_EQ(server.calls(answer_method).size(), 1);
}

TEST_F(AntigravityEditor, AHelperRunAsksNothing) {
    wait_at(test::permission_step("command", "ls"));
    test.lock()->store.helpers["a"] = {.started_by = AgentKind::Claude};
    sweep();
    EXPECT_THAT(deck(), IsEmpty());
}

TEST_F(AntigravityEditor, FollowUpsGoInAtTheirMoments) {
    open_editor();
    begin_turn();
    queue_follow_up("a", "soon", FollowUpTiming::NextStep);
    queue_follow_up("a", "later", FollowUpTiming::WhenFinished);
    sweep();
    sweep();
    EXPECT_EQ(server.call(send_method)["deliveryStrategy"].string_or(),
              "MESSAGE_DELIVERY_STRATEGY_NEXT_INVOCATION");

    end_turn("Done.");
    EXPECT_EQ(sent_text(1), "later");
    EXPECT_THAT(deck(), IsEmpty());

    begin_turn();
    close_editor();
    queue_follow_up("a", "kept", FollowUpTiming::WhenFinished);
    end_turn("Done again.");
    EXPECT_THAT(test.lock()->chats.follow_ups.at("a").items,
                ElementsAre(Field(&FollowUp::paused, true)));
}

TEST_F(AntigravityEditor, ABridgeThatDropsGivesTheTextBack) {
    open_editor();
    begin_turn();
    server.stall(send_method);
    must(replies::core_send_message(test, "a", "Mind the tests", SendMode::Interrupt));
    server.call(cancel_method);
    server.call(send_method);
    close_editor();

    sweep();
    EXPECT_EQ(card(not_reached).body,
              "Antigravity did not answer. What you wrote: “Mind the tests”");
    EXPECT_EQ(error_of(replies::core_stop_session(test, "a")),
              deck::antigravity_unreachable_notice);
}

// Connected to Pelko, the editor without a bridge is away for now: closed, or reloading its
// plug-in.
TEST_F(AntigravityEditor, WithoutABridgeWhatIsSentSaysWhetherTheEditorIsAwayOrToBeConnected) {
    begin_turn();
    const auto send = [&] {
        return error_of(replies::core_send_message(test, "a", "Hello", SendMode::NextStep));
    };
    EXPECT_EQ(send(), deck::antigravity_unreachable_notice);
    open_editor();
    close_editor();
    EXPECT_EQ(send(), deck::antigravity_unreachable_notice);
    EXPECT_EQ(error_of(replies::core_stop_session(test, "a")),
              deck::antigravity_unreachable_notice);
    // An answer to a waiting step comes back on a card that says the same.
    answer(wait_at(test::permission_step("command", "ls")), {.action = "primary"});
    EXPECT_EQ(card(not_reached).body, deck::antigravity_unreachable_notice);

    const auto connect_first =
        "Connect Antigravity in Pelko first: Pelko talks to it through its own Antigravity plugin.";
    must(setup::disconnect_agents(test, std::array{AgentKind::Antigravity}));
    EXPECT_EQ(send(), connect_first);
    sweep();
    EXPECT_EQ(error_of(replies::core_stop_session(test, "a")), connect_first);
}

// What the older bridge was asked waits for the newer one, and fails only when that one ends.
TEST_F(AntigravityEditor, ANewerBridgeTakesOverAndWhatTheOlderWasAskedWaits) {
    server.stall(models_method);
    open_editor();
    server.call(models_method);
    begin_turn();
    server.stall(send_method);
    must(replies::core_send_message(test, "a", "Hello", SendMode::NextStep));
    server.call(send_method);

    const auto channel = [&] { return test.lock()->antigravity->editor.bridge; };
    const auto older = channel();
    bridge->send_signal(SIGSTOP);
    std::optional<Child> newer = start_sidecar();
    ASSERT_TRUE(eventually([&] { return channel() != older; }));
    must(replies::core_send_message(test, "a", "Hello again", SendMode::NextStep));
    EXPECT_EQ(sent_text(1), "Hello again");
    EXPECT_THAT(deck(), IsEmpty());
    EXPECT_EQ(test.lock()->antigravity->editor.pending_calls.size(), 3u);
    // The catalog is asked of the newer one once the older one's time has run out.
    clock.advance(30s);
    EXPECT_EQ(server.call(models_method, 1), server.call(models_method, 0));

    newer.reset();
    await_bridge(false);
    std::vector<std::optional<std::string>> bodies;
    ASSERT_TRUE(eventually([&] {
        bodies.clear();
        for (const Card& card : deck()) {
            if (card.title == not_reached) bodies.push_back(card.body);
        }
        return bodies.size() == 2;
    }));
    EXPECT_THAT(bodies,
                UnorderedElementsAre("Antigravity did not answer. What you wrote: “Hello”",
                                     "Antigravity did not answer. What you wrote: “Hello again”"));
}

TEST_F(AntigravityEditor, CardsFollowTheBridgeAndANewerMessage) {
    begin_turn();
    end_turn("Old news.");
    EXPECT_FALSE(card("Old news.").allow_note);
    EXPECT_THAT(card("Old news.").pelko_note.value(), StartsWith("Pelko can't reach Antigravity"));

    test.start();
    editor.add_step("a", {{"type", "PLANNER_RESPONSE"}, {"content", "Fresh news."}});
    open_editor();
    EXPECT_TRUE(card("Fresh news.").allow_note);
    EXPECT_EQ(deck().size(), 1);
}

// A reply that the undo window holds goes to the bridge as Pelko closes, and is settled by the
// bridge's answer as any other: delivered, or back with the bridge's reason, or, with no answer in
// time, back as one whose delivery is unconfirmed.
TEST_F(AntigravityEditor, AHeldReplyIsSentAtShutDownAndSettledByTheBridgesAnswer) {
    struct Case {
        int status;  ///< 0 for none.
        std::vector<std::string> notices;
    };
    const std::vector<Case> cases{
        {200, {}},
        {404,
         {"That did not reach Antigravity.|Antigravity no longer knows that conversation. "
          "What you wrote: “Last words”"}},
        {0,
         {"Pelko closed before it could confirm delivery.|Check the chat before sending "
          "again. What you wrote: “Last words”"}},
    };
    for (const auto& [status, notices] : cases) {
        SCOPED_TRACE(status);
        server.respond(send_method, status);
        open_editor();
        begin_turn();
        end_turn(fmt::format("More after {}?", status));
        replies::core_answer(test, {.card_id = card(fmt::format("More after {}?", status)).id,
                                    .action = "primary",
                                    .note = "Last words"});
        test.stop();
        bridge.reset();
        EXPECT_EQ(sent_text(server.calls(send_method).size() - 1), "Last words");
        std::vector<std::string> shown;
        for (const Card& card : deck()) {
            if (card.body && card.body->contains("Last words")) {
                shown.push_back(fmt::format("{}|{}", card.title, *card.body));
            }
        }
        EXPECT_EQ(shown, notices);
        EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
        test.lock()->store.deck.clear();
        test.start();
    }
}

// A reply that the bridge has taken exists only as its call until Antigravity answers: a close or a
// kill in that moment must still leave it to the user, as one whose delivery is unconfirmed.
TEST_F(AntigravityEditor, AReplyTheBridgeHasYetToConfirmOutlivesACloseAndAKill) {
    const auto unconfirmed_notice = [&] {
        std::vector<Card> notices;
        for (const Card& card : deck()) {
            if (card.title == "Pelko closed before it could confirm delivery.") {
                notices.push_back(card);
            }
        }
        return notices;
    };
    server.stall(send_method);
    enum class End { Close, Kill };
    for (const End end : {End::Close, End::Kill}) {
        SCOPED_TRACE(end == End::Close ? "close" : "kill");
        const std::string message = end == End::Close ? "Shall I go on?" : "And now?";
        open_editor();
        begin_turn();
        end_turn(message);
        answer(card(message), {.action = "primary", .note = "Go on"});
        EXPECT_EQ(sent_text(end == End::Close ? 0 : 1), "Go on");
        EXPECT_THAT(saved_replies(), ElementsAre(Pair("a", ElementsAre("Go on"))));

        end == End::Close ? test.stop() : test.kill();
        bridge.reset();
        const auto notices = unconfirmed_notice();
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0].body, "Check the chat before sending again. What you wrote: “Go on”");
        EXPECT_EQ(notices[0].agent, AgentKind::Antigravity);
        EXPECT_EQ(notices[0].session_id, "a");
        EXPECT_THAT(deck(), Not(Contains(Field(&Card::title, not_reached))));

        // What the deck holds now was given back once: it is no longer on its way.
        test.stop();
        EXPECT_EQ(unconfirmed_notice().size(), 1);
        test.lock()->store.deck.clear();
        test.start();
    }
}

// The editor may act on a reply as soon as its bridge reads it: by then the state file no longer
// holds the reply for undo, where a kill would give it back as never sent, but has it on its way.
// The deck is large, so that a save takes longer than the reply's way to the editor.
TEST_F(AntigravityEditor, AReplyIsOnItsWayOnDiskBeforeTheBridgeHasIt) {
    server.stall(send_method);
    open_editor();
    begin_turn();
    end_turn("Shall I go on?");
    const auto answered = card("Shall I go on?");
    {
        auto state = test.lock();
        for (Card& card : test::sample_deck(2'000)) state->store.deck.push_back(std::move(card));
        publish_core_change(test, state);
    }
    write_persist_queue(test);
    must(
        replies::core_answer(test, {.card_id = answered.id, .action = "primary", .note = "Go on"}));
    clock.advance(test.config.undo_window);
    // The undo window ends as the core's tick finds it, which then saves.
    std::thread tick([&] { replies::core_tick(test); });
    EXPECT_EQ(sent_text(), "Go on");
    test.kill([&] { tick.join(); });
    bridge.reset();
    auto given_back = deck();
    std::erase_if(given_back,
                  [](const Card& card) { return !card.body || !card.body->ends_with("“Go on”"); });
    EXPECT_THAT(given_back,
                ElementsAre(Field(&Card::title, "Pelko closed before it could confirm delivery.")));
}

// What the user writes on the card of a waiting step is on its way until Antigravity answers the
// call that carries it: a close or a kill in that moment leaves it to the user, once.
TEST_F(AntigravityEditor, ANoteTheBridgeHasYetToConfirmOutlivesACloseAndAKill) {
    server.stall(answer_method);
    enum class End { Close, Kill };
    for (const End end : {End::Close, End::Kill}) {
        SCOPED_TRACE(end == End::Close ? "close" : "kill");
        open_editor();
        const Card asked = wait_at(test::permission_step("command", "make"));
        answer(asked, {.action = "deny", .note = "Run the tests instead"});
        EXPECT_EQ(
            server.call(answer_method, end == End::Close ? 0 : 1)["interaction"]["permission"],
            parsed("{'allow':false,'userDenyInstruction':'Run the tests instead'}"));
        EXPECT_THAT(saved_replies(), ElementsAre(Pair("a", ElementsAre("Run the tests instead"))));

        end == End::Close ? test.stop() : test.kill();
        bridge.reset();
        if (end == End::Kill) test.start();
        std::vector<Card> given_back = deck();
        std::erase_if(given_back, [](const Card& card) {
            return !card.body || !card.body->ends_with("“Run the tests instead”");
        });
        ASSERT_EQ(given_back.size(), 1);
        EXPECT_THAT(given_back[0].body,
                    Optional(StartsWith("Check the chat before sending again.")));
        EXPECT_EQ(given_back[0].session_id, "a");
        if (end == End::Close) test.start();
        test.stop();
        test.lock()->store.deck.clear();
        test.start();
    }
}

// Antigravity's answer settles the note: delivered, or back with the reason, as it is when the
// step has moved on before the answer could go, or when the note goes with a declined question,
// which Antigravity hears of only as skipped.
TEST_F(AntigravityEditor, ANoteIsDeliveredOrComesBackOnce) {
    // The last moves on while the step cannot be read, and the answer waits to read it again.
    enum class Way { Taken, Refused, MovedOn, MovedOnUnread, Declined };
    open_editor();
    int64_t step = 4;
    for (const Way way :
         {Way::Taken, Way::Refused, Way::MovedOn, Way::MovedOnUnread, Way::Declined}) {
        SCOPED_TRACE(int(way));
        server.respond(answer_method, way == Way::Refused ? 500 : 200);
        const std::string note = fmt::format("Note {}", int(way));
        const bool is_question = way == Way::Declined;
        wait_at(is_question
                    ? test::waiting_step(test::proto_field(22, test::question_entry("Why?", {})))
                    : test::permission_step("command", "make"),
                ++step);
        const Card asked = card(is_question ? "Why?" : "Run this command?");
        const Path database = editor.steps_database("a");
        if (way == Way::MovedOn)
            editor.set_waiting_step("a", ++step, test::permission_step("mcp", "x"));
        if (way == Way::MovedOnUnread) must(files::rename(database, test.home / "away"));
        answer(asked, {.action = "deny", .note = note});
        if (way == Way::MovedOnUnread) {
            ASSERT_TRUE(eventually([&] {
                return test.lock()->antigravity->editor.interactions.at("a").deferred.has_value();
            }));
            EXPECT_THAT(saved_replies(), ElementsAre(Pair("a", ElementsAre(note))));
            must(files::rename(test.home / "away", database));
            editor.set_waiting_step("a", ++step, test::permission_step("mcp", "x"));
            sweep();
        }
        await_answers();
        ASSERT_TRUE(eventually([&] { return test.lock()->sessions->words.entries().empty(); }));
        EXPECT_THAT(saved_replies(), IsEmpty());
        std::vector<Card> given_back = deck();
        std::erase_if(given_back, [&](const Card& card) {
            return !card.body || !card.body->ends_with(fmt::format("“{}”", note));
        });
        if (way == Way::Taken) {
            EXPECT_THAT(given_back, IsEmpty());
            continue;
        }
        ASSERT_EQ(given_back.size(), 1);
        EXPECT_THAT(given_back[0].body,
                    Optional(StartsWith(way == Way::Refused    ? "Antigravity said no (HTTP 500)."
                                        : way == Way::Declined ? deck::declined_question_reason
                                                               : deck::stopped_waiting_reason)));
    }
    // The declined question's note came back as its cancel went, which may be on its way still.
    EXPECT_EQ(server.call(answer_method, 2)["interaction"]["askQuestion"],
              parsed("{'responses':[{'question':'Why?','skipped':true}],'cancelled':true}"));
    EXPECT_EQ(server.calls(answer_method).size(), 3);
}

// A note on an early question of a step waits for the step's last answer, which carries it: it is
// saved meanwhile, still waits once that answer is undone, and comes back once if the last question
// is declined, the step moves on, or Pelko closes or is killed, first.
TEST_F(AntigravityEditor, ANoteOnAnEarlierQuestionGoesWithTheLastAnswerOrComesBackOnce) {
    enum class End { Answered, Undone, Declined, MovedOn, Close, Kill };
    int64_t step = 4;
    size_t answers = 0;
    for (const End end :
         {End::Answered, End::Undone, End::Declined, End::MovedOn, End::Close, End::Kill}) {
        SCOPED_TRACE(int(end));
        open_editor();
        const auto questions =
            test::question_entry("Why?", {}) + test::question_entry("Colour?", {"red", "blue"});
        const Card first = wait_at(test::waiting_step(test::proto_field(22, questions)), ++step);
        answer(first, {.action = "primary", .note = "calm"});
        const Card second = card("Colour?");
        EXPECT_THAT(saved_replies(), ElementsAre(Pair("a", ElementsAre("calm"))));

        if (end == End::Undone) {
            replies::core_answer(
                test, {.card_id = second.id, .action = "primary", .option_ids = {{"o2"}}});
            replies::core_undo(test);
            EXPECT_EQ(card("Colour?").id, second.id);
            EXPECT_THAT(saved_replies(), ElementsAre(Pair("a", ElementsAre("calm"))));
        }
        if (end == End::Answered || end == End::Undone) {
            answer(second, {.action = "primary", .option_ids = {{"o1"}}});
            EXPECT_EQ(
                server.call(answer_method, answers++)["interaction"]["askQuestion"]["responses"][0],
                parsed("{'question':'Why?','writeInResponse':'calm'}"));
            await_answers();
            ASSERT_TRUE(eventually([&] { return test.lock()->sessions->words.entries().empty(); }));
            EXPECT_THAT(deck(), IsEmpty());
            continue;
        }
        if (end == End::Declined) {
            // Antigravity hears only that the questions went unanswered, and the note on the
            // declined one comes back on its own.
            answer(second, {.action = "deny", .note = "no colour"});
            EXPECT_EQ(server.call(answer_method, answers++)["interaction"]["askQuestion"],
                      parsed("{'responses':[{'question':'Why?','skipped':true},"
                             "{'question':'Colour?','skipped':true}],'cancelled':true}"));
            await_answers();
        } else if (end == End::MovedOn) {
            editor.set_waiting_step("a", ++step, test::permission_step("mcp", "x"));
            sweep();
        } else {
            end == End::Close ? test.stop() : test.kill();
            bridge.reset();
            test.start();
        }
        std::vector<Card> given_back = deck();
        std::erase_if(given_back, [](const Card& card) {
            return !card.body || !card.body->ends_with("“calm”");
        });
        ASSERT_EQ(given_back.size(), 1);
        EXPECT_EQ(given_back[0].session_id, "a");
        if (end == End::Declined) {
            EXPECT_THAT(given_back[0].body, Optional(StartsWith(deck::declined_reason)));
            const auto declined = std::ranges::count_if(deck(), [](const Card& card) {
                return card.body && card.body->starts_with(deck::declined_question_reason) &&
                       card.body->ends_with("“no colour”");
            });
            EXPECT_EQ(declined, 1);
        } else if (end != End::MovedOn) {
            // It never left Pelko.
            EXPECT_THAT(given_back[0].body, Optional(StartsWith(deck::closed_reason)));
        }
        EXPECT_TRUE(test.lock()->sessions->words.entries().empty());
        EXPECT_THAT(saved_replies(), IsEmpty());
        test.stop();
        test.lock()->store.deck.clear();
        test.start();
    }
    EXPECT_EQ(server.calls(answer_method).size(), answers);
}

// A reply to a card that names no agent, of a conversation that Pelko has no record of, finds the
// conversation in the editor and goes in as a reply to one of its cards: the state file holds it
// once while it waits for a bridge or for its answer, and it is settled once, delivered or given
// back, also after a kill.
TEST_F(AntigravityEditor, AReplyToACardOfAnUnrecordedConversationIsOnItsWayOnce) {
    test.config.persist_debounce = 1h;
    test.start();
    enum class Way { Taken, Refused, Away, Killed };
    size_t sent = 0;
    for (const Way way : {Way::Taken, Way::Refused, Way::Away, Way::Killed}) {
        SCOPED_TRACE(int(way));
        server.respond(send_method, way == Way::Refused ? 404 : way == Way::Killed ? 0 : 200);
        open_editor();
        if (way == Way::Away) close_editor();
        const std::string chat = fmt::format("new{}", int(way));
        editor.put({.id = chat, .title = "Not yet seen"});
        const Card finished = test::sample_reply_card("c" + chat, chat);
        test.lock()->store.deck.push_back(finished);
        answer(finished, {.action = "primary", .note = "Hello"});
        ASSERT_TRUE(eventually([&] { return test.lock()->store.replies_in_flight.empty(); }));
        if (way == Way::Away) {
            ASSERT_THAT(saved_replies(), ElementsAre(Pair(chat, ElementsAre("Hello"))));
            EXPECT_THAT(deck(), IsEmpty());
            open_editor();
        }
        EXPECT_EQ(sent_text(sent++), "Hello");
        if (way == Way::Killed) {
            EXPECT_THAT(test.saved_replies(), ElementsAre(Pair(chat, ElementsAre("Hello"))));
            test.kill();
            bridge.reset();
            test.start();
        }
        await_answers();
        ASSERT_TRUE(eventually([&] { return test.lock()->sessions->words.entries().empty(); }));
        EXPECT_THAT(saved_replies(), IsEmpty());
        std::vector<Card> given_back = deck();
        std::erase_if(given_back, [](const Card& card) {
            return !card.body || !card.body->ends_with("“Hello”");
        });
        const bool comes_back = way == Way::Refused || way == Way::Killed;
        EXPECT_EQ(given_back.size(), comes_back ? 1 : 0);
        EXPECT_THAT(given_back, Each(Field(&Card::session_id, chat)));
        test.stop();
        test.lock()->store.deck.clear();
        test.start();
    }
}

// A follow-up that the bridge has taken is its queue's until the queue lets it go: a close or a
// kill in that moment gives it back once, from its queue, which keeps the ones behind it.
TEST_F(AntigravityEditor, AFollowUpTheBridgeHasTakenComesBackOnceFromItsQueue) {
    const auto given_back = [&] {
        std::vector<std::string> bodies;
        for (const Card& card : deck()) {
            if (card.body && card.body->contains("Queued")) bodies.push_back(*card.body);
        }
        return bodies;
    };
    server.stall(send_method);
    enum class End { Close, Kill };
    for (const End end : {End::Close, End::Kill}) {
        SCOPED_TRACE(end == End::Close ? "close" : "kill");
        open_editor();
        begin_turn();
        end_turn(end == End::Close ? "Done." : "Done again.");
        test.lock()->chats.follow_ups["a"].items = {
            {.id = "f", .text = "Queued", .status = FollowUpStatus::Sending},
            {.id = "g", .text = "Later", .timing = FollowUpTiming::WhenFinished}};
        must(replies::send_session_note(test, "a", {.text = "Queued", .follow_up_id = "f"}));
        EXPECT_EQ(sent_text(end == End::Close ? 0 : 1), "Queued");
        EXPECT_THAT(saved_replies(), IsEmpty());

        end == End::Close ? test.stop() : test.kill();
        bridge.reset();
        test.start();
        const auto queue = test.lock()->chats.follow_ups["a"].items;
        if (end == End::Close) {
            // Pelko gave it back as one whose delivery it could not confirm.
            EXPECT_THAT(given_back(), ElementsAre(HasSubstr("“Queued”")));
            EXPECT_THAT(queue, ElementsAre(Field(&FollowUp::text, "Later")));
        } else {
            EXPECT_THAT(given_back(), IsEmpty());
            EXPECT_THAT(queue, ElementsAre(Field(&FollowUp::text, "Queued"),
                                           Field(&FollowUp::text, "Later")));
        }
        test.stop();
        test.lock()->store.deck.clear();
        test.lock()->chats.follow_ups.clear();
        test.start();
    }
}

// Once the bridge answers, the reply is settled: delivered, or back as a notice that says why.
TEST_F(AntigravityEditor, TheBridgesAnswerSettlesAReplyInFlight) {
    open_editor();
    for (const int status : {200, 404}) {
        SCOPED_TRACE(status);
        server.respond(send_method, status);
        begin_turn();
        end_turn(fmt::format("Status {}?", status));
        answer(card(fmt::format("Status {}?", status)), {.action = "primary", .note = "Go on"});
        ASSERT_TRUE(eventually([&] { return saved_replies().empty(); }));
        EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    }
    ASSERT_TRUE(eventually([&] { return deck().size() == 1; }));
    EXPECT_EQ(deck()[0].body,
              "Antigravity no longer knows that conversation. What you wrote: “Go on”");

    test.stop();
    EXPECT_THAT(deck(), ElementsAre(Field(&Card::title, not_reached)));
}

// The bridge goes away for a moment whenever the editor reloads its plug-in.
TEST_F(AntigravityEditor, AReplyWaitsForTheBridgeUnlessTheConversationGoesOnMeanwhile) {
    const auto reply_while_away = [&](std::string_view message, std::string note) {
        open_editor();
        begin_turn();
        end_turn(message);
        replies::core_answer(test,
                             {.card_id = card(message).id, .action = "primary", .note = note});
        close_editor();
        clock.advance(test.config.undo_window);
        replies::core_tick(test);
    };

    reply_while_away("Shall I go on?", "yes");
    EXPECT_THAT(deck(), IsEmpty());
    EXPECT_THAT(saved_replies(), ElementsAre(Pair("a", ElementsAre("yes"))));
    open_editor();
    EXPECT_EQ(sent_text(), "yes");
    // Sent, it is kept as unconfirmed until the bridge answers.
    await_answers();
    EXPECT_TRUE(eventually([&] { return saved_replies().empty(); }));

    reply_while_away("And then?", "stop");
    editor.add_step("a", {{"type", "PLANNER_RESPONSE"}, {"content", "I went on."}});
    open_editor();
    EXPECT_EQ(card(not_reached).body,
              "The conversation went on in Antigravity before your reply could go in. What you "
              "wrote: “stop”");
    EXPECT_EQ(server.calls(send_method).size(), 1);

    // One that waits for a bridge never left Pelko, and comes back so however Pelko ends.
    for (const bool killed : {false, true}) {
        const auto note = killed ? std::string("no") : std::string("yes, thanks");
        reply_while_away(killed ? "Really?" : "Done?", note);
        killed ? test.kill() : test.stop();
        EXPECT_THAT(deck(),
                    Contains(Field(&Card::body, Optional(fmt::format("{} What you wrote: “{}”",
                                                                     deck::closed_reason, note)))));
        EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
        test.lock()->store.deck.clear();
        test.start();
    }
}

// A bridge has come, and has yet to take what waited for it: a later reply must not overtake.
TEST_F(AntigravityEditor, AReplyGivenAsTheBridgeComesWaitsBehindTheEarlierOne) {
    open_editor();
    begin_turn();
    end_turn("Shall I go on?");
    close_editor();
    const auto reply = [&](std::string note) {
        Card card = test::sample_card("reply-" + note, CardKind::Finished, "a");
        card.agent = AgentKind::Antigravity;
        card.allow_note = true;
        {
            auto state = test.lock();
            state->store.deck.insert(state->store.deck.begin(), card);
        }
        replies::core_answer(test, {.card_id = card.id, .action = "reply", .note = note});
        const auto held = test.lock()->store.held.value().words;
        clock.advance(test.config.undo_window);
        replies::core_tick(test);
        return held;
    };
    const auto one = reply("one");
    const Channel<std::string> lines;
    test.lock()->antigravity->editor.bridge = lines;
    const auto two = reply("two");
    EXPECT_EQ(lines.try_receive(), std::nullopt);
    std::vector<std::string> waiting;
    std::vector<std::optional<sessions::Words::Id>> ids;
    {
        const auto state = test.lock();
        for (const auto& held : state->antigravity->editor.waiting_replies) {
            waiting.push_back(state->sessions->words.find(held.words)->text);
            ids.push_back(held.words);
        }
    }
    EXPECT_THAT(waiting, ElementsAre("one", "two"));
    // They wait as the words that the undo window held, not as copies of them.
    EXPECT_THAT(ids, ElementsAre(one, two));
    test.lock()->antigravity->editor.bridge.reset();
}

TEST_F(AntigravityEditor, AConversationKnownOnlyFromItsCardFollowsTheBridge) {
    Card known = test::sample_card("c1", CardKind::Finished, "b");
    known.agent = AgentKind::Antigravity;
    test.lock()->store.deck.push_back(known);
    queue_follow_up("b", "later", FollowUpTiming::WhenFinished);
    open_editor();
    close_editor();
    EXPECT_THAT(test.lock()->chats.follow_ups.at("b").items,
                ElementsAre(Field(&FollowUp::paused, true)));
}

TEST_F(AntigravityEditor, StartsAConversationWithTheChosenModel) {
    const chats::NewChat chat{
        .agent = AgentKind::Antigravity, .folder = "~", .prompt = " Plan it\nwell "};
    EXPECT_THAT(error_of(chats::core_new_agent(test, chat)), StartsWith("Antigravity is not open"));

    server.respond(models_method, 200,
                   R"({"clientModelConfigs":[{"modelId":"m","modelOrAlias":{"model":"M"}}]})");
    server.respond("StartCascade", 200, R"({"cascadeId":"a"})");
    open_editor();
    ASSERT_TRUE(
        eventually([&] { return detect_antigravity(test).options.value().default_model == "m"; }));
    EXPECT_EQ(chats::core_new_agent(test, chat), "a");
    EXPECT_EQ(server.call("StartCascade")["title"].string_or(), "Plan it");
    EXPECT_EQ(server.call(send_method),
              parsed(R"({'cascadeId':'a','items':[{'text':'Plan it\nwell'}],
                                                   'cascadeConfig':{'plannerConfig':{'planModel':'M'}}})"));

    // It is over before any sweep has seen it run.
    row.last_input = wall_now();
    end_turn("Planned.");
    card("Planned.");
}

TEST_F(AntigravityEditor, AFailedStartIsReportedAsOne) {
    const chats::NewChat chat{.agent = AgentKind::Antigravity, .prompt = "Go"};
    open_editor();
    server.respond("StartCascade", 200, R"({"cascadeId":"../a"})");
    EXPECT_FALSE(chats::core_new_agent(test, chat));
    EXPECT_TRUE(test.lock()->store.sessions.empty());

    server.respond("StartCascade", 200, R"({"cascadeId":"b"})");
    server.respond(send_method, 503);
    EXPECT_EQ(error_of(chats::core_new_agent(test, chat)), "Antigravity said no (HTTP 503).");
    EXPECT_EQ(state_of("b"), SessionState::Idle);
}

TEST_F(AntigravityEditor, AnUnansweredModelRefreshBlocksNoLaterOne) {
    server.stall(models_method);
    open_editor();
    server.call(models_method);
    clock.advance(30s);
    EXPECT_TRUE(eventually([&] {
        refresh_agy_models_if_stale(test, agents::Refresh::Now);
        return server.calls(models_method).size() > 1;
    }));
}

TEST_F(AntigravityEditor, AsksForQuotaAndForModelAnswers) {
    EXPECT_EQ(antigravity_quota(test).at(0).status, UsageStatus::Unavailable);
    server.respond("RetrieveUserQuotaSummary", 404);
    server.respond(
        models_method, 200,
        R"({"clientModelConfigs":[{"label":"Own","quotaInfo":{"remainingFraction":0.5}}]})");
    open_editor();
    EXPECT_TRUE(eventually([&] { return antigravity_quota(test).at(0).label == "Own"; }));

    const auto ask = [&] {
        return ask_editor_model(test, "M", "Be brief", "Hi", steady_now() + 1min);
    };
    server.respond("GetModelResponse", 200, R"({"response":"Hello"})");
    EXPECT_EQ(ask().value(), "Hello");
    server.respond("GetModelResponse", 429);
    EXPECT_EQ(ask().error().status, 429);

    ::setenv("PELKO_ANTIGRAVITY_MODEL", " Chosen\n", true);
    const Finally restore([] { ::unsetenv("PELKO_ANTIGRAVITY_MODEL"); });
    EXPECT_EQ(ask_helper(test, "Hi"), std::unexpected(readings::HelperFailure::OutOfUsage));
    EXPECT_EQ(server.call("GetModelResponse", 2)["model"].string_or(), "Chosen");
}

TEST_F(AntigravityEditor, ReadsTheCardsThatWaitedForIt) {
    test.config.helper = true;
    test.start();
    begin_turn();
    end_turn("- Tidied up");
    server.respond("GetModelResponse", 429);
    open_editor();
    ASSERT_TRUE(eventually([&] { return deck().at(0).no_summary.has_value(); }));
    EXPECT_EQ(deck()[0].no_summary->reason, "No summary: Antigravity is out of usage for now.");
    EXPECT_THAT(json::to_text(server.call("GetModelResponse")), HasSubstr("- Tidied up"));

    close_editor();
    const auto reading = parsed("{'level':'nothing','headline':'Tidy','points':['All clean']}");
    server.respond("GetModelResponse", 200,
                   json::to_text(json::Object{{"response", json::to_text(reading)}}));
    open_editor();
    EXPECT_EQ(card("Tidy").no_summary, std::nullopt);
}

TEST_F(AntigravityEditor, AnOutdatedBridgeIsRestarted) {
    test.config.hook_bin = test.home.write("newer-hook", "");
    test.start();
    open_editor();
    ASSERT_TRUE(eventually([&] { return sidecar()["env"].has("PELKO_BRIDGE_RESTART"); }));
    EXPECT_THAT(sidecar()["args"][1].string_or(), HasSubstr("newer-hook"));
    EXPECT_TRUE(test.lock()->antigravity->editor.bridge_restarted);
}

TEST_F(AntigravityEditor, AHookEventBringsASweep) {
    editor.put({.id = "a", .running = true});
    must(run_program({.program = test.config.hook_bin,
                      .arguments = {"antigravity"},
                      .environment = {{"HOME", test.home.path()}},
                      .clear_environment = true},
                     {.input = "{}"}));
    EXPECT_TRUE(eventually([&] { return state_of("a").has_value(); }));
}

TEST_F(AntigravityEditor, IsLeftAloneWhereOnlyTheToolIsUsed) {
    test.config.agy_cli_only = true;
    test.start();
    begin_turn();
    EXPECT_EQ(state_of("a"), std::nullopt);
    auto hello = must(connect_local(test.config.socket_path()));
    must(hello.write_line(R"({"v":1,"agent":"antigravity","mode":"bridge","event":null})"));
    EXPECT_EQ(hello.read_all(), "");
}

}  // namespace
}  // namespace pelko::antigravity
