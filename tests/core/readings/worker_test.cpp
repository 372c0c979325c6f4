/*
 * Follows a card through the background worker: a turn ends, its card is held back, a helper reads
 * the message, and the card gains the reading or a line on why there is none. An entry in
 * state->readings counts the attempts and says whether the card is queued, waiting or parked; it
 * goes away once the reading is on the card. The work runs beside the test, so tests wait for a
 * card member, a run's input or a resting entry before they look.
 */
#include "core/readings/worker.h"

#include "core/deck/finished_cards.h"
#include "core/readings/catch_up.h"
#include "core/readings/runtime.h"
#include "core/replies/answers.h"
#include "core/sessions/live_sessions.h"
#include "core/setup/connect.h"
#include "core/setup/settings.h"
#include "core/store/cards.h"
#include "tests/core/readings/scripted_helper.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/test_clock.h"

namespace pelko::readings {
namespace {

using enum AgentKind;
using Status = HelpingEntry::Status;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

class Readings : public testing::Test {
protected:
    Readings() {
        test.config.helper = true;
        // Keeps the periodic refresh from falling due when a test moves the clock ahead, say by 31
        // seconds.
        test.config.refresh_interval = 1000h;
    }

    /// Ends a turn of a chat that can take a reply.
    void end_turn(std::string_view message = long_message, const std::string& chat = "chat",
                  AgentKind agent = Claude) {
        test.add_session(chat, agent);
        auto state = test.lock();
        // The chat must count as replyable before finish_turn makes the card, or the card would
        // offer nothing but Done.
        state->store.sessions.find(chat)->replyable = true;
        state->chats.last_messages[chat] = message;
        sessions::finish_turn(test, state, chat, message, std::nullopt, wall_now());
    }

    Card card(std::string_view chat = "chat") {
        // Returns a copy, so the lock is given up before the caller looks at the card.
        return *cards_for_session(test.lock()->store, chat).at(0);
    }

    /// Waits until the member is set.
    Card card_with(auto member, std::string_view chat = "chat") {
        EXPECT_TRUE(test::eventually([&] { return bool(card(chat).*member); }));
        return card(chat);
    }

    bool is_hidden() { return !test.lock()->store.reading_card_ids.empty(); }

    /// Waits until the only entry is at rest with that many attempts.
    Status status_after(std::uint32_t attempts) {
        auto status = Status::Queued;
        EXPECT_TRUE(test::eventually([&] {
            const auto state = test.lock();
            const auto& entries = state->readings->entries;
            // An entry under way is not settled, so its status counts only when nothing is being
            // read.
            if (entries.size() != 1 || !state->readings->reading_now.empty()) return false;
            status = entries.begin()->second.status;
            return entries.begin()->second.attempts == attempts;
        }));
        return status;
    }

    test::TestClock clock;
    test::TestCore test;
    ScriptedHelper claude{test.home, "claude"};
    ScriptedHelper codex{test.home, "codex"};
};

TEST_F(Readings, ANewCardIsHeldBackUntilItHasBeenRead) {
    claude.install();
    end_turn();
    claude.input(0);
    EXPECT_TRUE(is_hidden());

    claude.will_answer(answer_with(go_ahead));
    EXPECT_EQ(card_with(&Card::level).primary.label, "Merge it");
    EXPECT_FALSE(is_hidden());
    EXPECT_TRUE(test.lock()->readings->entries.empty());
}

TEST_F(Readings, ACardIsShownWhenItsReadingIsLateAndGainsItAfterwards) {
    claude.install();
    // Taking the gate keeps the helper from starting, so the reading is under way but late. After
    // 31 seconds the card is shown with summarising set, and it takes the reading once the gate is
    // free.
    auto other_run = test.core().readings->helper_gate.acquire();
    end_turn();
    EXPECT_TRUE(test::eventually([&] { return !test.lock()->readings->reading_now.empty(); }));
    clock.advance(31s);
    EXPECT_TRUE(test::eventually([&] { return !is_hidden(); }));
    EXPECT_EQ(card().summarising, true);

    claude.will_answer(answer_with(go_ahead));
    other_run.reset();
    EXPECT_EQ(card_with(&Card::level).summarising, std::nullopt);
}

TEST_F(Readings, TheReadingOfAnOlderMessageNeverReachesTheCard) {
    claude.install();
    end_turn();
    claude.input(0);
    // The second turn ends while the first message is still being read. The go-ahead for the first
    // is then thrown away, and run 1 asks about the newer message.
    end_turn("Shall I also tag it?");
    claude.will_answer(answer_with(go_ahead));
    EXPECT_THAT(claude.input(1), EndsWith("Shall I also tag it?"));
    EXPECT_EQ(card().level, std::nullopt);

    claude.will_answer(answer_with("'interaction':'confirm','yes':'Yes, tag it'"));
    EXPECT_EQ(card_with(&Card::level).sends, "Yes, tag it");
}

TEST_F(Readings, AnAnsweredCardKeepsTheButtonsThatWerePressedUntilTheAnswerIsUndone) {
    // A long window keeps the answer held, and so open to undo, for the whole test.
    test.config.undo_window = 1h;
    claude.install();
    end_turn();
    claude.input(0);
    release_card(test.lock(), card().id);
    replies::core_answer(test, {card().id, "primary"});
    claude.will_answer(answer_with(go_ahead));
    EXPECT_EQ(status_after(1), Status::Waiting);
    EXPECT_EQ(test.lock()->store.held.value().card.primary, Primary{"Done"});

    replies::core_undo(test);
    EXPECT_EQ(card_with(&Card::level).primary.label, "Merge it");
    // The answer from run 0 is used after the undo, so the helper is not asked twice.
    EXPECT_FALSE(claude.has_run(1));
}

TEST_F(Readings, AFailingHelperIsTriedThreeMoreTimesBeforeTheCardSaysSo) {
    claude.install();
    end_turn();
    // Run 0 and three rereads make four attempts. An unreadable answer counts like a failed run,
    // and the card stays visible and marked as summarising in between.
    for (const std::uint32_t attempt : {1, 2, 3}) {
        claude.will_answer("Not a reading.");
        EXPECT_EQ(status_after(attempt), Status::Queued);
        EXPECT_FALSE(is_hidden());
        EXPECT_EQ(card().summarising, true);
        const auto delay = test.config.reread_delays[attempt - 1];
        // The clock goes a tenth past the delay, by which time the next run is due: after attempt
        // 1, reread_delays[0] applies and run 1 follows.
        clock.advance(delay + delay / 10);
        claude.input(attempt);
    }
    claude.will_fail("Overloaded");
    const auto plain = card_with(&Card::no_summary);
    EXPECT_EQ(plain.no_summary,
              NoSummary{"No summary or choices: Claude couldn't write one this time."});
    EXPECT_EQ(plain.summarising, std::nullopt);
    EXPECT_TRUE(plain.allow_note);
    EXPECT_EQ(status_after(4), Status::Parked);
}

TEST_F(Readings, ACardSaysWhatItsHelperLacks) {
    const auto note_for = [&](const std::string& chat, AgentKind agent) {
        end_turn(long_message, chat, agent);
        return card_with(&Card::no_summary, chat).no_summary.value_or(NoSummary());
    };
    EXPECT_EQ(note_for("a", Claude),
              (NoSummary{"No summary or choices: Claude's command-line tool isn't installed.",
                         "install", "Install"}));
    EXPECT_EQ(note_for("b", Codex).reason,
              "No summary or choices: Codex's command-line tool isn't installed.");
    EXPECT_EQ(note_for("c", Antigravity).reason,
              "No summary or choices: Antigravity isn't connected for summaries.");

    // The result of looking for Claude's program is cached, so the cache has to expire before the
    // installation is noticed.
    clock.advance(test.config.claude_bin_cache_ttl);
    claude.install();
    claude.sign_out();
    EXPECT_EQ(note_for("d", Claude),
              (NoSummary{"No summary or choices: Claude isn't signed in for summaries.", "sign_in",
                         "Sign in"}));

    codex.install();
    codex.will_fail("Quota exceeded");
    // Chat e uses up the one script. Chat f gets the same line without a run, as Codex is known to
    // be out of usage by then.
    for (const auto chat : {"e", "f"})
        EXPECT_EQ(note_for(chat, Codex).reason, "No summary: Codex is out of usage for now.");
    EXPECT_FALSE(codex.has_run(1));
    EXPECT_FALSE(is_hidden());
}

TEST_F(Readings, AShortMessageDoesNotMissItsSummary) {
    end_turn("Shall I push?");
    EXPECT_TRUE(test::eventually([&] { return !is_hidden(); }));
    // No program is installed, so no attempt is made and the entry waits. The card gives no
    // reason, because a message this short needs no summary.
    EXPECT_EQ(status_after(0), Status::Waiting);
    EXPECT_EQ(card().no_summary, std::nullopt);
}

TEST_F(Readings, WaitingCardsAreReadNewestFirstOnceARouteComesUp) {
    for (const std::string chat : {"old", "new"}) {
        end_turn("- " + chat, chat, Codex);
        card_with(&Card::no_summary, chat);
        clock.advance(1s);
    }
    // The first call sees no route and the second sees Codex; that change is what starts the
    // waiting cards.
    watch_helper_routes(test);
    codex.install();
    watch_helper_routes(test);
    for (int run = 0; run < 2; ++run) codex.will_answer(answer_with(""));

    EXPECT_EQ(card_with(&Card::level, "old").no_summary, std::nullopt);
    EXPECT_THAT(codex.input(0), EndsWith("- new"));
    EXPECT_THAT(codex.input(1), EndsWith("- old"));
}

TEST_F(Readings, ACardWaitsForClaudesCoolDownOrForLeaveToAskAnother) {
    claude.install();
    claude.will_fail("Usage limit reached");
    end_turn();
    EXPECT_EQ(card_with(&Card::no_summary).no_summary,
              NoSummary{"No summary: Claude is out of usage for now."});

    // Claude is asked again only after the cool-down. Its second refusal leaves the entry waiting
    // with a count of 1, not queued for timed rereads.
    clock.advance(test.config.claude_usage_cooldown);
    claude.will_fail("Usage limit reached");
    watch_helper_routes(test);
    claude.input(1);
    EXPECT_EQ(status_after(1), Status::Waiting);

    codex.install();
    codex.will_answer(answer_with(go_ahead));
    ASSERT_TRUE(setup::connect_selected_agents(test, std::array{Codex}).at(0).outcome);
    // Going through false makes the final true a change, and that gives leave to ask Codex about
    // Claude's card.
    for (const bool cross_help : {false, true})
        ASSERT_TRUE(setup::core_set_settings(test, {.cross_help = cross_help}));
    EXPECT_EQ(card_with(&Card::level).primary.label, "Merge it");
}

TEST_F(Readings, ACorrectionThatFoundNoRouteIsMadeUpForLater) {
    codex.install();
    // Run 0 says something is needed but offers no way to answer, and the correction in run 1
    // fails. The card shows the reading it has, and the correction stays owed.
    codex.will_answer(answer_with("'needs':'A go-ahead'"));
    codex.will_fail("Quota exceeded");
    end_turn(long_message, "chat", Codex);
    EXPECT_EQ(card_with(&Card::level).sends, std::nullopt);
    EXPECT_TRUE(test.lock()->cards.rereads.begin()->second.owed);

    codex.will_fail("Quota exceeded");
    // Another failure leaves the first reading in place, so the card does not claim to lack a
    // summary.
    read_waiting_cards(test, "a test");
    EXPECT_EQ(status_after(1), Status::Waiting);
    EXPECT_EQ(card().no_summary, std::nullopt);

    codex.will_answer(answer_with(go_ahead));
    read_waiting_cards(test, "a test");
    EXPECT_EQ(card_with(&Card::sends).primary.label, "Merge it");
    EXPECT_TRUE(test.lock()->cards.rereads.begin()->second.spent);
}

TEST_F(Readings, ACardLosesItsButtonsWithItsReachAndGetsThemBackWithoutAnotherReading) {
    claude.install();
    claude.will_answer(answer_with(go_ahead));
    end_turn();
    card_with(&Card::level);
    test.stop();
    EXPECT_EQ(card().primary, Primary{"Done"});
    EXPECT_EQ(card().pelko_note, deck::restarted_notice);

    resume_after_launch(test);
    const test::HookedChat chat{test, test.home.path()};
    // The chat ends its turn again with the same message. No further script is queued, so a new
    // run would hang; the buttons must come from the reading already made.
    const auto hook =
        chat.send("Stop", {{"last_assistant_message", long_message}}, sessions::HookWait::Again);
    EXPECT_EQ(card().primary.label, "Merge it");
    EXPECT_TRUE(test.lock()->readings->entries.empty());
}

TEST_F(Readings, ACardThatTakesNoReplyKeepsSayingWhyAfterItsReading) {
    claude.install();
    codex.install();
    const auto answer = answer_with(fmt::format("'points':['Opened #42'],{}", go_ahead));
    claude.will_answer(answer);
    codex.will_answer(answer);
    for (const auto& [chat, agent] : {std::pair{"claude-chat", Claude}, {"codex-chat", Codex}}) {
        // end_turn is not used here, as it would make the chats replyable.
        test.add_session(chat, agent);
        auto state = test.lock();
        state->chats.last_messages[chat] = long_message;
        sessions::finish_turn(test, state, chat, long_message, std::nullopt, wall_now());
    }

    for (const auto chat : {"claude-chat", "codex-chat"}) {
        const auto read = card_with(&Card::level, chat);
        EXPECT_EQ(read.title, "Login is fixed") << chat;
        EXPECT_EQ(read.primary, Primary{"Done"}) << chat;
        EXPECT_EQ(read.pelko_note, deck::unreachable_notice) << chat;
        EXPECT_THAT(read.body.value_or(""), Not(HasSubstr("Antigravity"))) << chat;
    }
}

TEST_F(Readings, AShortMessageIsReadOnlyOnceItsChatCanTakeAReply) {
    claude.install();
    const test::HookedChat chat{test, test.home.path()};
    // At this point the chat cannot take a reply, and a message this short is then not read at
    // all.
    chat.send("Stop", {{"last_assistant_message", "Ready to merge #42 when you are."}});
    EXPECT_TRUE(test.lock()->readings->entries.empty());

    claude.will_answer(answer_with(go_ahead));
    const auto hook = chat.end_turn("Ready to merge #42 when you are.");
    EXPECT_EQ(card_with(&Card::level).primary.label, "Merge it");
}

TEST_F(Readings, ALaunchMakesAStaleCardAnewAndReadsIt) {
    test.config.helper = false;
    end_turn("Working on it.");
    EXPECT_FALSE(is_hidden());
    // The card was made from another message than the one now recorded; the launch finds the
    // difference and builds the card anew from the recorded one.
    test.lock()->chats.last_messages["chat"] = long_message;
    test.stop();

    test.config.helper = true;
    claude.install();
    claude.will_answer(answer_with("'points':['Opened #42']"));
    test.start();
    const auto read = card_with(&Card::level);
    EXPECT_EQ(read.title, "Login is fixed");
    EXPECT_THAT(read.body.value_or(""), HasSubstr("12 tests pass"));
}

TEST_F(Readings, ACardWaitsOutTheLaunchForAntigravitysEditor) {
    test.home.make_folder(test.config.gemini_home / "antigravity");
    ASSERT_TRUE(setup::connect_selected_agents(test, std::array{Antigravity}).at(0).outcome);
    resume_after_launch(test);
    end_turn(long_message, "chat", Antigravity);
    // Within the launch window the lack of a route is not final, so the card says it is being
    // summarised; only after the window does it give up.
    EXPECT_EQ(card_with(&Card::summarising).no_summary, std::nullopt);

    clock.advance(test.config.launch_window);
    EXPECT_EQ(card_with(&Card::no_summary).summarising, std::nullopt);
}

}  // namespace
}  // namespace pelko::readings
