#include "core/replies/send.h"

#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "core/agents/claude/account_edits.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/own_processes.h"
#include "core/chats/new_chat.h"
#include "core/replies/answers.h"
#include "core/replies/state.h"
#include "core/replies/stop.h"
#include "core/service/shut_down.h"
#include "core/sessions/state.h"
#include "core/state/persisted.h"
#include "core/store/answers.h"
#include "core/store/cards.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/own_claude_chat.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::replies {
namespace {

using namespace testing;
using test::error_of;
using test::eventually;
using test::must;

class Sending : public Test {
protected:
    /// It notes how it was started and what it reads, and ends a turn for the word "finish".
    Sending() {
        test.home.write_script("bin/claude", R"(
            echo "$PWD $PELKO_INTERNAL ${CLAUDE_CONFIG_DIR##*/}:" "$@" >>$HOME/starts
            while read -r line; do
                echo "$line" >>$HOME/input
                case $line in *finish*) echo '{"type":"result","result":"Done."}' ;; esac
            done)");
    }

    Result<void> send(std::string_view chat_id, std::string_view text = "Hello") {
        return core_send_message(test, chat_id, text, SendMode::NextStep);
    }
    bool has_read(std::string_view text) {
        return eventually([&] { return test.home.read("input").contains(text); });
    }
    std::string finished_chat(chats::NewChat request = {}) {
        request.prompt = "finish";
        const auto id = must(chats::core_new_agent(test, request));
        EXPECT_TRUE(eventually(
            [&] { return claude::own_process(test.lock(), id) == claude::OwnProcess::None; }));
        return id;
    }
    void add_ended_session(const std::string& id) {
        test.add_session(id);
        const auto state = test.lock();
        state->store.sessions.find(id)->closed = true;
        state->store.pins.insert(id);
    }

    test::TestClock clock;
    test::TestCore test;
};

TEST_F(Sending, AChatIsResumedAsItWasStartedOrNotAtAll) {
    test.home.write(".claude.json", "{}");
    test.home.write(".pelko/claude-accounts.json", R"([{"id":"a","name":"A"}])");
    const auto folder = test.home.make_folder("work");
    bool was_registered_first = false;
    const auto id = finished_chat({.folder = " ~/work ",
                                   .choice = {"opus", Effort::Max, "plan"},
                                   .on_start = [&](CoreState& state, const std::string& chat_id) {
                                       was_registered_first = is_active(
                                           state.store.sessions.find(chat_id)->session.state);
                                   }});
    EXPECT_TRUE(was_registered_first);

    test.home.write(".claude.json", R"({"oauthAccount":{}})");
    must(send(id, "Now finish again"));
    ASSERT_TRUE(has_read("Now finish again"));
    const auto start =
        folder.string() +
        " 1 a: -p --input-format stream-json --output-format stream-json --replay-user-messages "
        "--verbose "
        "--permission-prompt-tool stdio --permission-mode plan --model opus --effort max ";
    EXPECT_EQ(test.home.read("starts"),
              fmt::format("{0}--session-id {1}\n{0}--resume {1}\n", start, id));

    ASSERT_TRUE(eventually(
        [&] { return claude::own_process(test.lock(), id) == claude::OwnProcess::None; }));
    must(files::remove(test.home / "bin/claude"));
    must(claude::claude_accounts_remove(test, "a"));
    test.home.write_script("bin/claude", "");
    EXPECT_THAT(error_of(send(id)),
                StartsWith("The Claude account this session started with was removed."));
    must(files::remove(folder));
    EXPECT_EQ(error_of(send(id)), fmt::format("The folder {} is no longer there.", folder));
}

TEST_F(Sending, AnEndedTerminalSessionKeepsItsPermissionMode) {
    const test::HookedChat chat{test.core(), test.home.path()};
    chat.send("Stop", {{"last_assistant_message", "Done."}, {"permission_mode", "acceptEdits"}});
    chat.send("SessionEnd");
    chat.answer({.action = "primary", .note = "One more thing"});
    ASSERT_TRUE(has_read("One more thing"));
    EXPECT_THAT(test.home.read("starts"),
                EndsWith("--permission-mode acceptEdits --resume chat\n"));
    EXPECT_EQ(test.lock()->owned.find("chat"), nullptr);
}

// A run of `claude -p` whose turn failed exits a moment later. Once it has gone, the card that
// says why offers the reply that a finished run's card offers, which resumes the chat.
TEST_F(Sending, TheFailedTurnOfAPrintRunTakesAReplyOnceTheRunHasGone) {
    const test::HookedChat chat{
        .core = test.core(),
        .cwd = test.home.path(),
        .origin = {.env = {.claude_unattended = true}, .claude_print = true}};
    chat.send("UserPromptSubmit", {{"prompt", "Say one"}, {"prompt_id", "p1"}});
    chat.send("StopFailure",
              {{"last_assistant_message", "API Error: overloaded"}, {"prompt_id", "p1"}});
    chat.send("SessionEnd");
    const auto failed = chat.card();
    EXPECT_EQ(failed.title, "Claude Code could not finish that turn.");
    EXPECT_EQ(failed.body, "overloaded");
    EXPECT_TRUE(failed.allow_note);
    EXPECT_EQ(failed.pelko_note, std::nullopt);

    chat.answer({.card_id = failed.id, .action = "reply", .note = "Try once more"});
    ASSERT_TRUE(has_read("Try once more"));
    EXPECT_THAT(test.home.read("starts"), EndsWith("--resume chat\n"));
    EXPECT_THAT(chat.bodies_with("Try once more"), IsEmpty());
}

TEST_F(Sending, TwoAtOnceStartOneProcess) {
    add_ended_session("chat");
    TaskGroup senders;
    for (const auto* text : {"One", "Two"})
        senders.spawn("send", [&, text] { EXPECT_EQ(error_of(send("chat", text)), "(no error)"); });
    senders.join();
    ASSERT_TRUE(has_read("One") && has_read("Two"));
    EXPECT_EQ(std::ranges::count(test.home.read("starts"), '\n'), 1);
    EXPECT_THAT(test.lock()->store.replies_in_flight, IsEmpty());
}

TEST_F(Sending, RefusalsStartNothing) {
    EXPECT_EQ(error_of(send("unknown", " \n")), "(no error)");
    EXPECT_EQ(error_of(send("unknown")), "That session is gone.");
    EXPECT_EQ(error_of(core_stop_session(test, "unknown")), "That session is gone.");
    for (const auto* id : {"--dangerously-skip-permissions", "../other", "a\\b", ".."}) {
        add_ended_session(id);
        EXPECT_EQ(error_of(send(id)), "Invalid chat ID.");
    }
    EXPECT_EQ(test.home.read("starts"), "");
}

// A card of a chat that is found nowhere: with no agent named, Pelko cannot tell that it is gone.
TEST_F(Sending, AReplyToAChatFoundNowhereSaysWhetherItsAgentWasKnown) {
    const std::pair<std::optional<AgentKind>, std::string> cases[] = {
        {std::nullopt, "Pelko can't reach this session right now. What you wrote: “Hi”"},
        {AgentKind::Claude, "That session is gone. What you wrote: “Hi”"},
    };
    for (const auto& [agent, body] : cases) {
        Card card = test::sample_card("c1", CardKind::Finished, "nowhere");
        card.agent = agent;
        card.allow_note = true;
        test.lock()->store.deck.push_back(card);
        const test::HookedChat chat{.core = test.core(), .id = "nowhere"};
        chat.answer({.action = "reply", .note = "Hi"});
        ASSERT_TRUE(eventually([&] { return !chat.cards().empty(); }));
        EXPECT_EQ(chat.card().body, body);
        store_remove_card(test.lock()->store, chat.card().id);
    }
    EXPECT_EQ(test.home.read("starts"), "");
}

// A Claude Code chat that Pelko knows of but whose hooks do not listen gives back what was written
// for it, by every road, and keeps nothing in memory for the attempt. A reply says that the chat
// cannot be reached, not that it moved on: nothing happened after the reply was given.
TEST_F(Sending, WordsForAChatWhoseHooksDoNotListenLeaveNothingBehind) {
    const auto add_card = [&](const std::string& chat_id) {
        Card card = test::sample_card("c-" + chat_id, CardKind::Finished, chat_id);
        card.agent = AgentKind::Claude;
        card.allow_note = true;
        card.session_title = "Quiet chat";
        store_add_card(test.lock()->store, card);
        return card;
    };
    struct Road {
        std::string chat_id;
        std::function<void(const std::string& chat_id)> go;
        /// A message that fails says so to its sender; a card reply comes back on a notice.
        int notices = 1;
    };
    const Road roads[] = {
        {"message",
         [&](const std::string& chat_id) {
             EXPECT_THAT(error_of(send(chat_id, "Hi")),
                         StartsWith("Pelko can't reach this session right now"));
         },
         0},
        {"reply-at-once",
         [&](const std::string& chat_id) {
             add_card(chat_id);
             test::HookedChat{.core = test.core(), .id = chat_id}.answer(
                 {.action = "primary", .note = "Hi"});
         }},
        {"reply-in-the-background",
         [&](const std::string& chat_id) {
             send_card_reply(test, test.lock(), add_card(chat_id), "Hi", wall_now());
             EXPECT_TRUE(eventually([&] { return test.lock()->replies->card_replies.empty(); }));
         }},
    };
    for (const auto& [chat_id, go, notices] : roads) {
        SCOPED_TRACE(chat_id);
        test.add_session(chat_id);
        go(chat_id);
        const auto state = test.lock();
        int given_back = 0;
        for (const Card* card : cards_for_session(state->store, chat_id)) {
            if (!card->body || !card->body->contains("What you wrote: “Hi”")) continue;
            ++given_back;
            EXPECT_THAT(card->body, Optional(HasSubstr(deck::unreachable_notice)));
            EXPECT_EQ(card->session_title, "Quiet chat");
        }
        EXPECT_EQ(given_back, notices);
        EXPECT_FALSE(state->sessions->hooks.contains(chat_id));
        EXPECT_THAT(state->sessions->words.entries(), IsEmpty());
    }
}

TEST_F(Sending, WaitsForAProcessThatIsEndingButNotForEver) {
    const test::OwnClaudeChat chat(test);
    chat.ends_turn("Done.");
    const auto send_while = [&](const std::function<void()>& meanwhile) {
        std::string error;
        TaskGroup tasks;
        const auto sender = tasks.spawn("send", [&] { error = error_of(send(chat.id)); });
        EXPECT_TRUE(eventually([&] { return !test.lock()->store.replies_in_flight.empty(); }));
        EXPECT_TRUE(eventually([&] { return meanwhile(), !sender.is_running(); }));
        return error;
    };
    EXPECT_EQ(send_while([&] { clock.advance(1s); }),
              "This session is still finishing its previous turn. Try again in a moment.");
    EXPECT_EQ(send_while([&, ended = false]() mutable {
                  if (!std::exchange(ended, true)) chat.exits();
              }),
              "(no error)");
    EXPECT_TRUE(has_read("Hello"));
}

TEST_F(Sending, AHeldReplyGoesFirstAndComesBackWhenItFails) {
    const test::HookedChat chat{.core = test.core(), .id = finished_chat()};
    must(files::remove(test.home / "bin/claude"));
    core_answer(test, {.card_id = chat.card().id, .action = "primary", .note = "First"});
    EXPECT_EQ(error_of(send(chat.id, "Second")),
              "Your first reply is being handled. Check the chat and try again.");

    ASSERT_TRUE(eventually([&] { return !chat.cards().empty(); }));
    EXPECT_EQ(chat.card().body,
              "Claude Code is not installed on this machine. What you wrote: “First”");
    EXPECT_EQ(chat.state(), SessionState::Idle);
}

// Claude Code writes the message of a chat that it resumes into the chat's history before it finds
// that it cannot sign in, and the model reads it there with the chat's next turn. So where Pelko
// takes the account to be signed out, it asks Claude Code before it resumes the chat.
TEST_F(Sending, AReplyThatClaudeCodeCannotSignInForComesBackBeforeItIsWrittenAnywhere) {
    const test::HookedChat chat{.core = test.core(), .id = finished_chat()};
    // Neither a key nor an account that Pelko can see; Claude Code says whatever `status` holds.
    test.home.write(".claude.json", "{}");
    test.home.write("status", R"({"loggedIn":false})");
    test.home.write_script("bin/claude", R"(
        echo "$@" >>$HOME/asked
        case $1 in auth) cat $HOME/status; exit 1 ;; esac
        while read -r line; do echo "$line" >>$HOME/input; done)");
    core_answer(test, {.card_id = chat.card().id, .action = "primary", .note = "Go on"});
    {
        auto state = test.lock();
        settle_removed_cards(test, state, take_held_card(state->store));
    }
    ASSERT_TRUE(eventually([&] { return !chat.cards().empty(); }));
    EXPECT_EQ(chat.card().title, "Your reply did not reach it.");
    // Once signed in, the notice's own reply sends it again, and starts the agent for it.
    EXPECT_EQ(chat.card().body,
              "Claude Code is not logged in. Run `claude auth login` in a terminal, then send it "
              "again. What you wrote: “Go on”");
    EXPECT_EQ(chat.card().primary.label, "Reply");
    EXPECT_EQ(test.home.read("asked"), "auth status\n");
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    EXPECT_EQ(chat.state(), SessionState::Idle);

    // Signed in in a way that Pelko cannot see, such as a key helper in Claude Code's settings.
    test.home.write("status", R"({"loggedIn":true})");
    must(send(chat.id, "Go on now"));
    ASSERT_TRUE(has_read("Go on now"));
    EXPECT_THAT(test.home.read("asked"), AllOf(StartsWith("auth status\nauth status\n-p "),
                                               EndsWith(fmt::format("--resume {}\n", chat.id))));
    // Known to be signed in, it is asked no more.
    EXPECT_EQ(claude::checked_sign_in(test, claude::terminal_account_id), claude::SignInState::Yes);
}

// Once its answer is carried out, a reply that goes in the background is in no other save.
TEST_F(Sending, AReplyOnItsWayInTheBackgroundIsSavedUntilItArrives) {
    test.config.persist_debounce = 1h;
    const test::HookedChat chat{.core = test.core(), .id = finished_chat()};
    const auto saved_replies = [&] {
        return store_to_persisted(test.lock(), wall_now()).pending_desktop_replies;
    };
    core_answer(test, {.card_id = chat.card().id, .action = "primary", .note = "Go on"});
    std::optional<sessions::Words::Id> held_words;
    {
        // The delivery waits for this lock, so the reply cannot have arrived yet.
        auto state = test.lock();
        held_words = state->store.held.value().words;
        settle_removed_cards(test, state, take_held_card(state->store));
        // The words that the undo window held are the ones on their way, not a copy of them.
        const auto& words = state->sessions->words;
        ASSERT_TRUE(held_words);
        EXPECT_THAT(words.entries(), ElementsAre(Key(*held_words)));
        EXPECT_EQ(words.find(*held_words)->stage, sessions::Words::Stage::Sending);
        EXPECT_THAT(store_to_persisted(state, wall_now()).pending_desktop_replies,
                    ElementsAre(Pair(chat.id, ElementsAre("Go on"))));
    }
    ASSERT_TRUE(has_read("Go on"));
    // From then on its process keeps it until Claude Code takes it up, and it is saved once.
    const Persisted::ByChat<std::vector<std::string>> once{{chat.id, {"Go on"}}};
    EXPECT_TRUE(eventually([&] { return saved_replies() == once; }));
    // Nor was it written twice while it passed from the one to the other.
    EXPECT_TRUE(eventually([&] { return test.lock()->store.replies_in_flight.empty(); }));
    // The process's note is the reply's own entry, which keeps the card that it answers.
    EXPECT_THAT(test.lock()->sessions->words.entries(),
                ElementsAre(Pair(*held_words,
                                 AllOf(Field(&sessions::Words::Entry::text, "Go on"),
                                       Field(&sessions::Words::Entry::answered, Optional(_))))));
    EXPECT_THAT(test.lock()->replies->card_replies, IsEmpty());
    EXPECT_EQ(test.saved_replies(), once);
}

// Words that the record held for another reason, the undo window say, set off from there once.
TEST_F(Sending, WordsThatTheRecordHoldsGoAsACardReplyOnce) {
    const test::HookedChat chat{.core = test.core(), .id = finished_chat()};
    const Card answered = chat.card();
    sessions::Words::Id held = 0;
    {
        auto state = test.lock();
        auto& words = state->sessions->words;
        const auto enter = [&](std::string text) {
            return words.enter({.chat_id = chat.id,
                                .text = std::move(text),
                                .answered = answered,
                                .stage = sessions::Words::Stage::Held});
        };
        const auto settled = enter("Never");
        words.delivered(settled);
        held = enter("Go on");
        for (const auto id : {held, held, settled}) send_card_reply(test, state, id, wall_now());
    }
    ASSERT_TRUE(has_read("Go on"));
    // From there on the words are the process's note alone, in their own entry.
    EXPECT_TRUE(eventually([&] {
        const auto state = test.lock();
        const auto& entries = state->sessions->words.entries();
        return entries.contains(held) && entries.size() == 1 &&
               state->replies->card_replies.empty();
    }));
    EXPECT_TRUE(eventually([&] { return test.lock()->store.replies_in_flight.empty(); }));
    EXPECT_EQ(test.home.read("input").find("Go on"), test.home.read("input").rfind("Go on"));
    EXPECT_THAT(test.home.read("input"), Not(HasSubstr("Never")));
}

TEST_F(Sending, AMessageThatStartsItsChatAgainIsOnDiskWhenTheSendReturns) {
    test.config.persist_debounce = 1h;
    const auto id = finished_chat();
    must(send(id, "Go on"));
    EXPECT_THAT(test.saved_replies(), ElementsAre(Pair(id, ElementsAre("Go on"))));
}

// A follow-up that the chat's Claude Code process has yet to take up when Pelko closes comes back
// once: on the notice of what it did not take, and no longer in its queue after the restart, which
// keeps the others.
TEST_F(Sending, AFollowUpThatIsBeingSentWhenPelkoClosesComesBackOnce) {
    test.start();
    const auto id = finished_chat();
    test.lock()->chats.follow_ups[id].items = {
        {.id = "f", .text = "Queued", .status = FollowUpStatus::Sending},
        {.id = "g", .text = "Later", .timing = FollowUpTiming::WhenFinished}};
    must(send_session_note(test, id, {.text = "Queued", .follow_up_id = "f"}));
    ASSERT_TRUE(has_read("Queued"));
    test.stop();

    std::vector<std::string> given_back;
    for (const auto& card : (test::HookedChat{.core = test.core(), .id = id}).cards()) {
        if (card.body && card.body->contains("Queued")) given_back.push_back(*card.body);
    }
    EXPECT_THAT(given_back, ElementsAre(HasSubstr(deck::closed_reason)));
    EXPECT_THAT(test.lock()->chats.follow_ups[id].items,
                ElementsAre(Field(&FollowUp::text, "Later")));
}

// A kill while it is being sent gives it back once, from its queue, which saves it meanwhile;
// a reply to a card in the same words is another note of the process, which saves it.
TEST_F(Sending, AFollowUpThatIsBeingSentWhenPelkoIsKilledComesBackOnce) {
    test.start();
    const auto id = finished_chat();
    test.lock()->chats.follow_ups[id].items = {
        {.id = "f", .text = "Queued", .status = FollowUpStatus::Sending}};
    must(send_session_note(test, id, {.text = "Queued", .follow_up_id = "f"}));
    {
        auto state = test.lock();
        const auto reply = state->sessions->words.enter({.chat_id = id,
                                                         .text = "Queued",
                                                         .answered = Card{.session_title = "Tidy"},
                                                         .stage = sessions::Words::Stage::Held});
        send_card_reply(test, state, reply, wall_now());
    }
    ASSERT_TRUE(eventually([&] { return test.lock()->store.replies_in_flight.empty(); }));
    const Persisted::ByChat<std::vector<std::string>> once{{id, {"Queued"}}};
    ASSERT_TRUE(eventually([&] { return test.saved_replies() == once; }));
    test.kill();

    std::vector<std::string> given_back;
    for (const auto& card : (test::HookedChat{.core = test.core(), .id = id}).cards()) {
        if (card.body && card.body->contains("Queued")) given_back.push_back(*card.body);
    }
    EXPECT_THAT(given_back, ElementsAre(EndsWith("What you wrote: “Queued”")));
    EXPECT_THAT(test.lock()->chats.follow_ups.at(id).items,
                ElementsAre(Field(&FollowUp::text, "Queued")));
}

TEST_F(Sending, AReplyThatIsStillOnItsWaySurvivesTheShutDown) {
    test.start();
    const test::OwnClaudeChat chat(test);
    chat.ends_turn("Done.");
    chat.answer({.action = "primary", .note = "Keep me"});
    test.stop();
    EXPECT_EQ((test::HookedChat{.core = test.core(), .id = "own"}).card().body,
              "Pelko closed before your reply was sent. What you wrote: “Keep me”");
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

// Pelko's closing marks the core as closing, then as shutting down, and only after that gives back
// the card replies on their way. A reply whose road the closing cuts short meanwhile comes back by
// that road, before the shut-down comes to it: once, and with the closing's own reason, as those
// that the shut-down gives back.
TEST_F(Sending, ACardReplyThatPelkosClosingCutsShortComesBackOnceWithTheClosingsReason) {
    test.home.write_script("bin/codex", "");
    std::optional<test::OwnClaudeChat> finishing;
    const struct {
        std::string chat_id;
        AgentKind agent;
        std::function<void(const std::string& chat_id)> prepare;
        bool is_shutting_down;
    } roads[] = {
        // No agent's process starts once the core is closing.
        {"claude-code-starts-for-it", AgentKind::Claude,
         [&](const std::string& chat_id) { add_ended_session(chat_id); }, false},
        {"codex-starts-for-it", AgentKind::Codex,
         [&](const std::string& chat_id) {
             test.add_session(chat_id, AgentKind::Codex);
             test.lock()->store.sessions.find(chat_id)->closed = true;
         },
         false},
        // A reply waits while the chat's process ends its turn, and the shut-down lets it go.
        {"finishing-its-previous-turn", AgentKind::Claude,
         [&](const std::string& chat_id) {
             finishing.emplace(test, chat_id);
             finishing->ends_turn("Done.");
             EXPECT_EQ(claude::own_process(test.lock(), chat_id), claude::OwnProcess::Ending);
         },
         true},
    };
    constexpr auto given_back =
        "Pelko closed before your reply was sent. What you wrote: “Keep me”";
    for (const auto& [chat_id, agent, prepare, is_shutting_down] : roads) {
        SCOPED_TRACE(chat_id);
        prepare(chat_id);
        {
            auto state = test.lock();
            test.core().closing = true;
            state->shutting_down = is_shutting_down;
            Card answered = test::sample_reply_card("c-" + chat_id, chat_id);
            answered.agent = agent;
            send_card_reply(test, state, std::move(answered), "Keep me", wall_now());
        }
        ASSERT_TRUE(eventually([&] { return test.lock()->store.replies_in_flight.empty(); }));
        service::save_and_let_agents_go(test);

        const test::HookedChat chat{.core = test.core(), .id = chat_id};
        EXPECT_THAT(chat.bodies_with("Keep me"), ElementsAre(given_back));
        EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
        finishing.reset();
        test.stop();
    }
}

}  // namespace
}  // namespace pelko::replies
