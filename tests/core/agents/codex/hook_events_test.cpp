#include "core/agents/codex/frontmost.h"

#include <filesystem>
#include <functional>

#include "base/data_file.h"
#include "base/files.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/program.h"
#include "core/agents/codex/replies.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/threads.h"
#include "core/chats/archive.h"
#include "core/chats/moved_on.h"
#include "core/deck/turn_card.h"
#include "core/messages/prose.h"
#include "core/replies/answers.h"
#include "core/replies/send.h"
#include "core/replies/state.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/state.h"
#include "core/store/archive.h"
#include "core/store/cards.h"
#include "platform/processes.h"
#include "tests/core/agents/codex/fake_app_server.h"
#include "tests/core/agents/codex/outside_chat.h"
#include "tests/support/core/prompts_given.h"
#include "tests/support/named.h"
#include "tests/support/results.h"

namespace pelko::codex {
namespace {

using test::error_of;
using test::must;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr auto stop_text =
    "The user stopped you from Pelko. Stop here and wait for their next message.";

class CodexHookEvents : public OutsideChat {
public:
    Result<void> reply(std::string text, SendMode mode = SendMode::NextStep) {
        return codex_send_reply(test, "T", {std::move(text), mode});
    }
    Result<void> stop() { return stop_codex_chat(test, test.lock(), "T"); }
    json::Value refusal() {
        return use_tool("PreToolUse").output()["hookSpecificOutput"]["permissionDecisionReason"];
    }
    Duration time_left() { return *parse_rfc3339(*chat().card().expires_at) - wall_now(); }

    /// Replies on a finished turn's card, and writes `message` in the chat's message box while
    /// the undo window holds the reply, which goes on once `meanwhile` has run.
    void reply_on_finished_turn_then_write(
        const std::string& message, const std::function<void()>& meanwhile = [] {}) {
        send("UserPromptSubmit");
        send("Stop", {{"last_assistant_message", "Shall I go on?"}});
        must(replies::core_answer(test, {.card_id = chat().card().id, .action = "primary"}));
        must(replies::core_send_message(test, "T", message, SendMode::NextStep));
        meanwhile();
        end_undo_window();
    }

    /// The undo window ends, and the answer that it held goes on.
    void end_undo_window() {
        auto state = test.lock();
        replies::settle_removed_cards(test, state, take_held_card(state->store));
    }

    /// The turn `turn` begins, and its first tool call is paused with the waiting `note`.
    void expect_next_turn_paused_by(const std::string& turn, const std::string& note) {
        send("UserPromptSubmit", {{"prompt", "Go"}}, turn);
        EXPECT_THAT(chat().cards(), IsEmpty());
        EXPECT_EQ(refusal(), "The user paused this step from Pelko and said: " + note +
                                 "\n\nTake that into account, then carry on with the task.");
    }

    /// Pelko stops, and forgets the chat, for a case that begins it afresh.
    void forget_chat() {
        test.stop();
        const auto state = test.lock();
        state->store.deck.clear();
        state->store.sessions.erase("T");
        state->owned.codex.erase("T");
        state->owned.codex_thread_ids.erase("T");
    }

    /// An app-server of Pelko's resumes the thread, whose next turn takes `words`, and ends.
    void expect_resumed_with(FakeAppServer& server, std::string_view words) {
        ASSERT_TRUE(test::eventually([&] { return !server.command().empty(); }));
        ASSERT_THAT(server.command(), HasSubstr("app-server"));
        const auto resume = server.greet();
        EXPECT_EQ(resume["method"], "thread/resume");
        EXPECT_EQ(server.begin_turn(server.open_thread(resume)), words);
        server.end_turn("completed", "Went on.");
        server.exit(0);
        ASSERT_TRUE(test::eventually([&] { return !test.lock()->codex->live.contains("T"); }));
        EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    }
};

TEST_F(CodexHookEvents, FollowsAChatFromItsPromptToItsEnd) {
    test.home.make_folder(test.config.applications / "Codex.app");
    send("SessionStart");
    EXPECT_TRUE(test.lock()->store.sessions.empty());
    send("UserPromptSubmit", {{"prompt", "Fix the build"}});
    EXPECT_EQ(chat().record().title, "Fix the build");
    EXPECT_EQ(chat().state(), SessionState::Working);

    send("Stop", {{"last_assistant_message", "It builds."}});
    EXPECT_EQ(chat().card().title, "It builds.");
    EXPECT_EQ(chat().card().links.value().at(0).label, "Open in Codex");
    EXPECT_EQ(error_of(stop()), "It isn't working on anything.");
    chat().answer({.action = "reply", .note = "- and test it"});
    EXPECT_EQ(queued(), "queue|--thread|T|--message=- and test it|");

    send("SessionEnd");
    EXPECT_TRUE(chat().record().closed);
    EXPECT_EQ(chat().state(), SessionState::Idle);
}

TEST_F(CodexHookEvents, AChatIdThatLooksLikeAnOptionStaysTheThreadsName) {
    const test::HookedChat odd{test.core(), test.home.path(), "--remote=ws://elsewhere", "codex"};
    odd.send("UserPromptSubmit", {{"prompt", "Fix it"}});
    odd.send("Stop", {{"last_assistant_message", "Fixed."}});
    odd.answer({.action = "reply", .note = "Thanks"});
    EXPECT_EQ(queued(), "queue|--thread=--remote=ws://elsewhere|--message|Thanks|");
}

TEST_F(CodexHookEvents, HoldsARequestUntilItIsAnsweredHereOrInCodex) {
    write_rollout("codex-tui");
    auto allowed = use_tool("PermissionRequest");
    ASSERT_TRUE(allowed.is_held());
    EXPECT_LE(time_left(), 90s);
    EXPECT_THAT(*chat().card().secondary,
                Each(testing::Field(&Secondary::id, testing::AnyOf("deny", "stop"))));
    chat().answer({.action = "primary"});
    EXPECT_EQ(allowed.reply()->output,
              R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest",)"
              R"("decision":{"behavior":"allow"}}})");

    auto elsewhere = use_tool("PermissionRequest");
    use_tool("PostToolUse", "another command");
    EXPECT_TRUE(elsewhere.is_held());
    use_tool("PostToolUse");
    EXPECT_TRUE(elsewhere.got_plain_reply());
    EXPECT_EQ(chat().state(), SessionState::Working);

    auto stopped = use_tool("PermissionRequest");
    chat().answer({.action = "stop"});
    EXPECT_FALSE(stopped.output()["hookSpecificOutput"]["decision"].has("interrupt"));
    EXPECT_EQ(refusal(), stop_text);
}

TEST_F(CodexHookEvents, AnUnattendedRunWaitsLongerAndASubagentNotAtAll) {
    write_rollout("codex_exec");
    auto held = use_tool("PermissionRequest");
    EXPECT_GT(time_left(), 30min);

    test.stop();
    write_rollout("codex_exec", json::Object{{"subagent", "review"}});
    EXPECT_TRUE(use_tool("PermissionRequest").got_plain_reply());
    send("Stop", {{"last_assistant_message", "Reviewed."}});
    EXPECT_THAT(chat().cards(), IsEmpty());
}

TEST_F(CodexHookEvents, ANoteReachesTheNextToolCallOnce) {
    send("UserPromptSubmit");
    must(reply("One"));
    must(reply("Two"));
    EXPECT_EQ(refusal(),
              "The user paused this step from Pelko and said: One\n\nTwo\n\n"
              "Take that into account, then carry on with the task.");
    EXPECT_TRUE(use_tool("PreToolUse").got_plain_reply());

    auto first = use_tool("PermissionRequest", "a");
    auto second = use_tool("PermissionRequest", "b");
    must(reply("Not that", SendMode::Interrupt));
    EXPECT_THAT(*first.reply()->output,
                HasSubstr("stopped this action from Pelko and said: Not that"));
    EXPECT_EQ(second.reply(), first.reply());
    EXPECT_THAT(chat().cards(), IsEmpty());
    EXPECT_TRUE(use_tool("PreToolUse").got_plain_reply());

    // Their agent went just then: the note comes back once both hooks have left it unread, and
    // not when either has read it.
    for (const bool one_read : {true, false}) {
        auto third = use_tool("PermissionRequest", "c");
        auto fourth = use_tool("PermissionRequest", "d");
        must(reply("Use make"));
        sessions::settle_reply_hand_over(test, third.connection, false);
        EXPECT_THAT(chat().cards(), IsEmpty());
        sessions::settle_reply_hand_over(test, fourth.connection, one_read);
        if (one_read) {
            EXPECT_THAT(chat().cards(), IsEmpty());
        } else {
            EXPECT_THAT(chat().card().body, testing::Optional(HasSubstr("“Use make”")));
        }
    }
}

// A note that refuses a tool call at once, before it runs or where it asks for permission, comes
// back when the hook that carried it leaves it unread, and only then.
TEST_F(CodexHookEvents, ANoteRefusedAtOnceComesBackWhenItsHookLeavesItUnread) {
    send("UserPromptSubmit");
    size_t given_back = 0;
    for (const auto* hook_event : {"PreToolUse", "PermissionRequest"}) {
        for (const bool read : {true, false}) {
            SCOPED_TRACE(fmt::format("{} {}", hook_event, read));
            must(reply("Use make"));
            auto refused = use_tool(hook_event);
            ASSERT_THAT(refused.reply()->output, testing::Optional(HasSubstr("Use make")));
            sessions::settle_reply_hand_over(test, refused.connection, read);
            if (!read) ++given_back;
            const auto cards = chat().cards();
            ASSERT_EQ(cards.size(), given_back);
            if (!read) {
                EXPECT_THAT(cards[0].body, testing::Optional(HasSubstr("“Use make”")));
            }
        }
    }
}

TEST_F(CodexHookEvents, ANoteThatMissesItsTurnIsQueuedOrComesBack) {
    send("UserPromptSubmit");
    must(reply("Late"));
    send("Stop");
    EXPECT_EQ(queued(), "queue|--thread|T|--message|Late|");

    send("UserPromptSubmit", {}, "t2");
    must(reply("Lost"));
    send("Interrupt", {}, "t1");
    EXPECT_THAT(chat().cards(), IsEmpty());
    send("Interrupt", {}, "t2");
    EXPECT_EQ(chat().card().body,
              "The turn ended before Codex picked up your message. What you wrote: “Lost”");

    test.home.write_script("bin/codex", "echo No such thread. >&2; exit 1");
    chat().answer({.action = "reply", .note = "Again"});
    ASSERT_TRUE(test::eventually([&] { return !chat().cards().empty(); }));
    EXPECT_EQ(chat().card().body, "Codex said: No such thread. What you wrote: “Again”");
}

// The user replies on a finished turn's card and writes in the chat's message box while the undo
// window holds the reply: the chat reads working from the reply on, and the reply then goes to
// Codex's queue. The message waits for the next step of the turn that the reply begins, and is not
// given back as though a turn had ended before Codex picked it up.
TEST_F(CodexHookEvents, AMessageAfterAReplyOnItsWayGoesWithTheTurnThatTheReplyBegins) {
    reply_on_finished_turn_then_write("Only the tests");
    EXPECT_THAT(queued(), HasSubstr("queue|--thread|T|--message|"));

    expect_next_turn_paused_by("t2", "Only the tests");
}

// A session that ends mid-turn ends its turn with it: once it is resumed, a message written after
// one that Codex queued waits for the turn that the first begins, and does not come back as though
// that turn had ended before Codex picked it up.
TEST_F(CodexHookEvents, AMessageAfterAResumeGoesWithTheTurnThatTheFirstBegins) {
    send("UserPromptSubmit", {{"prompt", "Fix it"}});
    send("SessionEnd");
    send("SessionStart", {{"source", "resume"}}, "");
    must(replies::core_send_message(test, "T", "Run them", SendMode::NextStep));
    EXPECT_EQ(queued(), "queue|--thread|T|--message|Run them|");
    must(replies::core_send_message(test, "T", "Only the tests", SendMode::NextStep));

    expect_next_turn_paused_by("t3", "Only the tests");
}

constexpr auto session_ended_before = "The session ended before it picked up your reply.";

// A note that waits for the next tool call comes back when the session ends, saying that it ended,
// and once, also when the end is heard twice. The resumed session's turns go unrefused.
TEST_F(CodexHookEvents, ANoteForTheRunningTurnComesBackOnceWhenTheSessionEnds) {
    send("UserPromptSubmit");
    must(reply("Use make"));
    send("SessionEnd");
    send("SessionEnd");
    EXPECT_THAT(
        chat().bodies_with("Use make"),
        testing::ElementsAre(fmt::format("{} What you wrote: “Use make”", session_ended_before)));

    send("SessionStart", {{"source", "resume"}}, "");
    send("UserPromptSubmit", {{"prompt", "Go"}}, "t2");
    EXPECT_TRUE(use_tool("PreToolUse").got_plain_reply());
}

// The same for a note left while Pelko hands Codex a reply, for the turn that the reply begins: no
// turn ran, and none ended.
TEST_F(CodexHookEvents, ANoteLeftBetweenTurnsComesBackWhenTheSessionEnds) {
    reply_on_finished_turn_then_write("Only the tests");
    EXPECT_THAT(queued(), HasSubstr("queue|--thread|T|--message|"));
    send("SessionEnd");
    EXPECT_THAT(chat().bodies_with("Only the tests"),
                testing::ElementsAre(
                    fmt::format("{} What you wrote: “Only the tests”", session_ended_before)));
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

// Codex waits for its SessionEnd hook only so long, and Pelko may read the end of a run after the
// run that resumed the session has begun its turn: that end ends nothing of the new run's.
TEST_F(CodexHookEvents, TheEndOfAnEarlierRunHeardAfterAResumeEndsNothing) {
    const auto run = [&](std::uint32_t pid) {
        auto hooks = chat();
        hooks.origin.ancestors = {{.pid = pid + 1, .comm = "sh"}, {.pid = pid, .comm = "codex"}};
        return [hooks](std::string_view event, json::Object members = {}) {
            members.set("turn_id", "t2");
            return hooks.send(event, members);
        };
    };
    const auto earlier = run(100);
    const auto resumed = run(200);
    earlier("SessionStart", {{"source", "startup"}});
    earlier("UserPromptSubmit", {{"prompt", "Fix it"}, {"turn_id", "t1"}});
    resumed("SessionStart", {{"source", "resume"}});
    resumed("UserPromptSubmit", {{"prompt", "Go on"}});
    must(reply("Use make"));

    earlier("SessionEnd", {{"reason", "other"}});
    EXPECT_THAT(chat().cards(), IsEmpty());
    EXPECT_FALSE(chat().record().closed);
    EXPECT_EQ(chat().state(), SessionState::Working);
    EXPECT_THAT(json::to_text(resumed("PreToolUse", {{"tool_name", "Bash"}}).output()),
                HasSubstr("said: Use make"));

    resumed("SessionEnd", {{"reason", "other"}});
    EXPECT_TRUE(chat().record().closed);
}

// A run that was killed tells nothing of its end. Another run that takes the session up again does:
// a hook of the killed run that still waits goes, what waited for its turn comes back saying that
// its session ended, and the chat rests until the new run's first prompt, so that a message
// written meanwhile goes to Codex's queue.
TEST_F(CodexHookEvents, ARunThatTakesTheSessionUpAgainEndsTheOneKilledUnseen) {
    const auto run = [&](std::uint32_t pid) {
        auto hooks = chat();
        hooks.origin.ancestors = {{.pid = pid, .comm = "codex"}};
        return [hooks](std::string_view event, std::string_view turn, json::Object members = {}) {
            members.set("turn_id", turn);
            members.set("tool_name", "Bash");
            members.set("tool_input", json::Object{{"command", "make"}});
            return hooks.send(event, members);
        };
    };
    const auto first = run(100);
    first("UserPromptSubmit", "t1", {{"prompt", "Fix it"}});
    auto asked = first("PermissionRequest", "t1");
    ASSERT_TRUE(asked.is_held());

    const auto second = run(200);
    second("SessionStart", "", {{"source", "resume"}});
    EXPECT_TRUE(asked.got_plain_reply());
    EXPECT_THAT(chat().cards(), IsEmpty());
    EXPECT_EQ(chat().state(), SessionState::Idle);
    second("UserPromptSubmit", "t2", {{"prompt", "Go on"}});
    must(reply("Then the tests"));

    run(300)("SessionStart", "", {{"source", "resume"}});
    EXPECT_THAT(chat().bodies_with("Then the tests"),
                testing::ElementsAre(
                    fmt::format("{} What you wrote: “Then the tests”", session_ended_before)));
    EXPECT_EQ(chat().state(), SessionState::Idle);
    EXPECT_FALSE(chat().record().closed);
    must(reply("Run them"));
    EXPECT_EQ(queued(), "queue|--thread|T|--message|Run them|");
}

// The user stops a turn of Codex in its terminal, which from then on keeps what its queue gets
// until the user's next prompt there. A message from Pelko waits in that queue for Codex's next
// run, and the chat does not read as working on it meanwhile.
TEST_F(CodexHookEvents, AMessageToCodexStoppedInItsTerminalWaitsForItsNextRun) {
    write_rollout("codex-tui");
    send("UserPromptSubmit", {{"prompt", "Fix it"}});
    test.home.append(rollout, test::rollout::turn_event("turn_aborted"));
    send("Interrupt");
    must(replies::core_send_message(test, "T", "Run them", SendMode::NextStep));
    EXPECT_EQ(queued(), "queue|--thread|T|--message|Run them|");
    EXPECT_EQ(chat().state(), SessionState::Idle);
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());

    // Where no stop holds the queue, Codex begins its next turn with the message at once.
    std::filesystem::remove(test.home.path() / "queued");
    send("UserPromptSubmit", {{"prompt", "Run them"}}, "t2");
    test.home.append(rollout, test::rollout::turn_event("task_started", "t2") +
                                  test::rollout::turn_event("task_complete", "t2"));
    send("Stop", {{"last_assistant_message", "Ran them."}}, "t2");
    must(replies::core_send_message(test, "T", "And the others", SendMode::NextStep));
    EXPECT_EQ(queued(), "queue|--thread|T|--message|And the others|");
    EXPECT_EQ(chat().state(), SessionState::Working);
}

// Pelko started again since, and no hook of the chat has spoken: Codex's own files tell that its
// terminal holds its queue, and the chat rests on what it got, as before the restart.
TEST_F(CodexHookEvents, AQueueThatCodexHoldsStillHoldsAfterPelkoStartsAgain) {
    write_rollout("codex-tui");
    send("UserPromptSubmit", {{"prompt", "Fix it"}});
    test.home.append(rollout, test::rollout::turn_event("turn_aborted"));
    send("Interrupt");
    test.stop();
    // As the sweep of Codex's threads finds it again.
    test.add_session("T", AgentKind::Codex);
    for (const auto* text : {"Run them", "And the others"}) {
        must(replies::core_send_message(test, "T", text, SendMode::NextStep));
        EXPECT_EQ(queued(), fmt::format("queue|--thread|T|--message|{}|", text));
        EXPECT_EQ(chat().state(), SessionState::Idle);
    }
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

// What the user writes to a chat whose Codex holds its queue reaches that queue in the order
// written, however long Codex takes with each: a message written while the one before is on its
// way, which waited for the next step as the chat read working, and a reply to a notice of the
// chat. The chat reads working until the last of them is in the queue.
TEST_F(CodexHookEvents, WhatIsWrittenToAQueueThatCodexHoldsReachesItInTheOrderWritten) {
    test.home.write_script("bin/codex", R"(for word; do said=$word; done
        if [ "$said" = One ]; then while [ ! -e let-go ]; do sleep 0.01; done; fi
        if [ "$said" = Three ]; then
            : > three-waits; while [ ! -e let-three-go ]; do sleep 0.01; done
        fi
        echo "$said" >> messages)");
    write_rollout("codex-tui");
    send("UserPromptSubmit", {{"prompt", "Fix it"}});
    must(reply("Lost"));
    test.home.append(rollout, test::rollout::turn_event("turn_aborted"));
    send("Interrupt");
    EXPECT_THAT(chat().bodies_with("Lost"), testing::SizeIs(1));

    must(replies::core_send_message(test, "T", "One", SendMode::NextStep));
    must(replies::core_send_message(test, "T", "Two", SendMode::NextStep));
    chat().answer({.action = "reply", .note = "Three"});
    test.home.write("let-go", "");
    ASSERT_TRUE(test::eventually([&] { return files::exists(test.home / "three-waits"); }));
    EXPECT_EQ(chat().state(), SessionState::Working);
    test.home.write("let-three-go", "");
    ASSERT_TRUE(test::eventually([&] {
        return test.home.read("messages") == "One\nTwo\nThree\n" &&
               test.lock()->store.replies_in_flight.empty();
    })) << test.home.read("messages");
    EXPECT_EQ(chat().state(), SessionState::Idle);
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    EXPECT_THAT(chat().cards(), IsEmpty());
}

// A run that takes the session up again while the undo window holds a reply on the card of the
// last run's turn, which ended, ends nothing that the user wrote behind that reply: it waits for
// the turn that the reply begins, as it would have without the new run.
TEST_F(CodexHookEvents, AMessageBehindAHeldReplyOutlivesTheRunThatEndedBeforeIt) {
    const auto run = [&](std::uint32_t pid) {
        auto hooks = chat();
        hooks.origin.ancestors = {{.pid = pid, .comm = "codex"}};
        return [hooks](std::string_view event, json::Object members = {}) {
            members.set("turn_id", "t1");
            return hooks.send(event, members);
        };
    };
    const auto first = run(100);
    first("UserPromptSubmit", {{"prompt", "Fix it"}});
    first("Stop", {{"last_assistant_message", "Shall I go on?"}});
    must(replies::core_answer(test, {.card_id = chat().card().id, .action = "primary"}));
    must(replies::core_send_message(test, "T", "Only the tests", SendMode::NextStep));

    run(200)("SessionStart", {{"source", "resume"}});
    EXPECT_THAT(chat().bodies_with("Only the tests"), IsEmpty());
    end_undo_window();
    EXPECT_THAT(queued(), HasSubstr("queue|--thread|T|--message|"));
    expect_next_turn_paused_by("t2", "Only the tests");
}

// Words for the next turn of a run of `codex exec` that ended on its own wait for the run to let go
// of its thread. A message written meanwhile, while the chat reads working, is for the turn that
// they begin; when the user takes the thread up again with another run first, that run's turn
// takes the message, and the run that ended before it is no session that ended without it.
TEST_F(CodexHookEvents, AMessageBehindWordsForAnExecRunGoesWithTheRunThatTakesItsThreadUp) {
    test.start();
    write_rollout("codex_exec");
    FakeAppServer server(test.home);
    std::optional holder = run_codex();
    const auto run = [&](std::uint32_t pid) {
        auto hooks = chat();
        hooks.origin.ancestors = {{.pid = pid, .comm = "codex"}};
        return [this, hooks](std::string_view event, json::Object members = {}) {
            members.set("transcript_path", rollout.native());
            return hooks.send(event, members);
        };
    };
    const auto first = run(100);
    first("UserPromptSubmit", {{"prompt", "Fix it"}, {"turn_id", "t1"}});
    first("Stop", {{"last_assistant_message", "Shall I go on?"}, {"turn_id", "t1"}});
    must(replies::core_send_message(test, "T", "Go on", SendMode::NextStep));
    ASSERT_EQ(test.lock()->codex->in_transit.size(), 1);
    must(replies::core_send_message(test, "T", "Only the tests", SendMode::NextStep));

    run(200)("SessionStart", {{"source", "resume"}});
    EXPECT_THAT(chat().bodies_with("Only the tests"), IsEmpty());
    expect_next_turn_paused_by("t2", "Only the tests");
    send("Stop", {{"last_assistant_message", "Only the tests, then."}}, "t2");
    holder.reset();
    ASSERT_TRUE(test::eventually([&] { return !server.command().empty(); }));
    const auto resume = server.greet();
    EXPECT_EQ(server.begin_turn(server.open_thread(resume)), "Go on");
    EXPECT_THAT(chat().bodies_with("Only the tests"), IsEmpty());
}

// A message written to a finished chat begins its next turn at once. Written while the undo window
// holds a reply on the turn's card, it waited for the turn that the reply would begin; with the
// reply taken back, the chat is that finished chat again, and the message goes on as it would
// have there.
TEST_F(CodexHookEvents, AMessageBehindAReplyThatIsTakenBackGoesOnAsToAFinishedChat) {
    send("UserPromptSubmit");
    send("Stop", {{"last_assistant_message", "Shall I go on?"}});
    must(replies::core_send_message(test, "T", "Only the tests", SendMode::NextStep));
    const auto unheld = queued();
    EXPECT_EQ(unheld, "queue|--thread|T|--message|Only the tests|");
    std::filesystem::remove(test.home.path() / "queued");
    send("UserPromptSubmit", {{"prompt", "Only the tests"}}, "t2");
    send("Stop", {{"last_assistant_message", "Shall I go on?"}}, "t2");

    must(replies::core_answer(test, {.card_id = chat().card().id, .action = "primary"}));
    must(replies::core_send_message(test, "T", "Only the tests", SendMode::NextStep));
    replies::core_undo(test);
    EXPECT_EQ(queued(), unheld);
    EXPECT_EQ(chat().card().title, "Shall I go on?");
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());

    send("UserPromptSubmit", {{"prompt", "Only the tests"}}, "t3");
    EXPECT_TRUE(use_tool("PreToolUse").got_plain_reply());
}

// The same, but Codex's queue turns the reply away: no turn begins, and the message comes back
// with the reply on its notice, not with a turn that the user begins in Codex later.
TEST_F(CodexHookEvents, AMessageAfterAReplyThatCodexTurnsAwayComesBackWithIt) {
    reply_on_finished_turn_then_write("Only the tests", [&] {
        test.home.write_script("bin/codex", "echo No such thread. >&2; exit 1");
    });
    ASSERT_TRUE(test::eventually([&] { return !chat().cards().empty(); }));
    EXPECT_EQ(chat().card().body,
              "Codex said: No such thread. What you wrote: “Yes, go ahead\n\nOnly the tests”");
    EXPECT_EQ(chat().state(), SessionState::Idle);

    send("UserPromptSubmit", {{"prompt", "Something else"}}, "t2");
    EXPECT_TRUE(use_tool("PreToolUse").got_plain_reply());
    EXPECT_EQ(chat().cards().size(), 1);
}

// The same, but the reply fails before it reaches Codex's queue, as where Codex is no longer
// installed: the message comes back with it too.
TEST_F(CodexHookEvents, AMessageAfterAReplyThatNeverReachesCodexComesBackWithIt) {
    // Codex is looked for where the user's programs are.
    test.config.codex_bin.reset();
    reply_on_finished_turn_then_write(
        "Only the tests", [&] { std::filesystem::remove(test.home.path() / "bin/codex"); });
    ASSERT_TRUE(test::eventually([&] { return !chat().cards().empty(); }));
    EXPECT_EQ(
        chat().card().body,
        fmt::format("{} What you wrote: “Yes, go ahead\n\nOnly the tests”", not_installed_text));
    EXPECT_EQ(chat().state(), SessionState::Idle);

    send("UserPromptSubmit", {{"prompt", "Something else"}}, "t2");
    EXPECT_TRUE(use_tool("PreToolUse").got_plain_reply());
    EXPECT_EQ(chat().cards().size(), 1);
}

// A message written behind a reply that the undo window holds waits for the turn that the reply
// begins, as above, though a notice of the chat that stays through its turns keeps it from reading
// working meanwhile: it does not reach Codex's queue ahead of the reply that it was written after.
class MessageBehindHeldReply : public CodexHookEvents {
public:
    /// Leaves a notice that stays, replies on the next turn's card, and writes the message while
    /// the undo window holds the reply.
    void reply_then_write_beside_notice() {
        send("UserPromptSubmit");
        must(reply("Late"));
        send("Interrupt", {}, "t1");
        send("UserPromptSubmit", {}, "t2");
        send("Stop", {{"last_assistant_message", "Shall I go on?"}}, "t2");
        const auto cards = chat().cards();
        EXPECT_EQ(cards.at(1).title, "Shall I go on?");
        EXPECT_EQ(chat().state(), SessionState::Finished);
        must(replies::core_answer(test, {.card_id = cards.at(1).id, .action = "primary"}));
        must(replies::core_send_message(test, "T", "Only the tests", SendMode::NextStep));
        EXPECT_FALSE(files::exists(test.home / "queued"));
    }
};

TEST_F(MessageBehindHeldReply, GoesWithTheTurnThatTheReplyBegins) {
    reply_then_write_beside_notice();
    end_undo_window();
    EXPECT_EQ(queued(), "queue|--thread|T|--message|Yes, go ahead|");
    send("UserPromptSubmit", {{"prompt", "Yes, go ahead"}}, "t3");
    auto paused = use_tool("PreToolUse");
    EXPECT_THAT(json::to_text(paused.output()), HasSubstr("said: Only the tests\\n"));
    sessions::settle_reply_hand_over(test, paused.connection, true);
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

TEST_F(MessageBehindHeldReply, ComesBackWithTheReplyThatCodexTurnsAway) {
    reply_then_write_beside_notice();
    test.home.write_script("bin/codex", "echo No such thread. >&2; exit 1");
    end_undo_window();
    ASSERT_TRUE(test::eventually([&] { return chat().cards().size() == 2; }));
    EXPECT_THAT(chat().bodies_with("Only the tests"),
                ElementsAre("Codex said: No such thread. What you wrote: “Yes, go ahead\n\n"
                            "Only the tests”"));
    EXPECT_THAT(chat().bodies_with("Late"), testing::SizeIs(1));
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

// Taken back from the phone, as from the window above.
TEST_F(MessageBehindHeldReply, GoesOnAloneWhenThePhoneTakesTheReplyBack) {
    reply_then_write_beside_notice();
    const auto held = test.lock()->store.held->card;
    EXPECT_TRUE(replies::core_remote_undo(test, held.id));
    EXPECT_EQ(queued(), "queue|--thread|T|--message|Only the tests|");
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    EXPECT_THAT(chat().bodies_with("Only the tests"), IsEmpty());
}

// Pelko is killed before the undo window ends: the state file has both, which come back once each
// after the restart, and not again after another.
TEST_F(MessageBehindHeldReply, ComesBackOnceAfterAKillInTheUndoWindow) {
    reply_then_write_beside_notice();
    EXPECT_THAT(test.saved_state().pending_desktop_replies["T"],
                testing::UnorderedElementsAre("Only the tests"));
    EXPECT_TRUE(test.saved_state().held);
    for (int kills = 1; kills <= 2; ++kills) {
        SCOPED_TRACE(kills);
        test.kill();
        EXPECT_THAT(chat().bodies_with("Yes, go ahead"), testing::SizeIs(1));
        EXPECT_THAT(chat().bodies_with("Only the tests"), testing::SizeIs(1));
    }
    EXPECT_FALSE(files::exists(test.home / "queued"));
}

TEST_F(CodexHookEvents, AStopRefusesEveryToolCallUntilTheTurnEnds) {
    send("UserPromptSubmit");
    must(reply("Never mind"));
    must(stop());
    EXPECT_EQ(chat().card().body,
              "Stopped before your note was sent. What you wrote: “Never mind”");
    EXPECT_EQ(error_of(reply("Wait")), "Codex is still stopping. Send again when it stops.");
    EXPECT_EQ(refusal(), stop_text);
    EXPECT_EQ(use_tool("PermissionRequest").output()["hookSpecificOutput"]["decision"]["message"],
              stop_text);

    send("Stop", {{"last_assistant_message", "Stopping."}});
    EXPECT_EQ(chat().cards().back().body, "Stopped from Pelko.");
    EXPECT_TRUE(use_tool("PreToolUse").got_plain_reply());
}

// Codex writes down as the user's prompt only what Pelko handed it as a message: not a note that a
// stop gave back, nor one refused, nor a reply that Codex's queue turned away.
TEST_F(CodexHookEvents, OnlyWordsThatCodexTookCountAsGivenToItsThread) {
    const auto given = [&] { return prompts_given(test.lock(), "T"); };
    send("UserPromptSubmit");
    must(reply("Never mind"));
    must(stop());
    EXPECT_EQ(error_of(reply("Wait")), "Codex is still stopping. Send again when it stops.");
    send("Stop", {{"last_assistant_message", "Stopping."}});
    EXPECT_THAT(given(), IsEmpty());

    must(reply("Go on"));
    EXPECT_EQ(queued(), "queue|--thread|T|--message|Go on|");
    EXPECT_THAT(given(), testing::ElementsAre(test::prompt_of("Go on")));

    test.home.write_script("bin/codex", "echo No such thread. >&2; exit 1");
    must(reply("Again"));
    ASSERT_TRUE(test::eventually([&] { return !chat().cards().empty(); }));
    EXPECT_THAT(given(), testing::ElementsAre(test::prompt_of("Go on")));
}

// Codex keeps what a hook gave its model with an allow's note as the user's words, and may write it
// down after the user has replied on a notice of the chat: that is no typing in Codex, and the
// reply waits for its undo window.
TEST_F(CodexHookEvents, TheNoteOfAnAllowOvertakesNoReplyOnANotice) {
    write_rollout("codex-tui");
    send("UserPromptSubmit", {{"prompt", "Fix it"}});
    post_unsent_text(test.lock(), "T", stopped_before_note, "Earlier words", wall_now());
    const auto notice = chat().card().id;
    auto allowed = use_tool("PermissionRequest");
    for (const auto& card : chat().cards()) {
        if (card.kind == CardKind::Permission) {
            must(replies::core_answer(
                test, {.card_id = card.id, .action = "primary", .note = "Quote the names"}));
        }
    }
    end_undo_window();
    ASSERT_TRUE(allowed.reply());
    sessions::settle_reply_hand_over(test, allowed.connection, true);
    const auto context =
        use_tool("PostToolUse").output()["hookSpecificOutput"]["additionalContext"];
    ASSERT_EQ(context, "The user allowed this from Pelko and said: Quote the names");

    must(replies::core_answer(test, {.card_id = notice, .action = "primary", .note = "Go on"}));
    test.home.append(rollout,
                     test::rollout::hook_context(context.string_or(), rfc3339_ms(wall_now() + 1s)));
    chats::detect_moved_on(test);
    EXPECT_THAT(
        test.lock()->store.held,
        testing::Optional(testing::Field(&HeldAnswer::card, testing::Field(&Card::id, notice))));
}

// As Pelko closes, a held reply goes to Codex's queue: taken, refused and back with what Codex
// said, or, with no answer in time, back as one whose delivery is not confirmed.
TEST_F(CodexHookEvents, ClosingPelkoQueuesAHeldReplyOrGivesItBack) {
    struct Case {
        std::string_view codex;
        std::vector<std::string> notices;
    };
    const std::vector<Case> cases{
        {R"(printf '%s|' "$@" > queued)", {}},
        {"echo No such thread. >&2; exit 1", {"Codex said: No such thread. What you wrote: “Bye”"}},
        {"sleep 10", {"Check the chat before sending again. What you wrote: “Bye”"}},
    };
    for (const auto& [codex, notices] : cases) {
        SCOPED_TRACE(codex);
        test.home.write_script("bin/codex", codex);
        test.start();
        send("Stop", {{"last_assistant_message", "Done."}});
        replies::core_answer(test, {.card_id = chat().card().id, .action = "reply", .note = "Bye"});
        test.stop();
        const auto shown = chat().bodies_with("Bye");
        EXPECT_EQ(shown, notices);
        EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
        test.lock()->store.deck.clear();
    }
    EXPECT_EQ(test.home.read("queued"), "queue|--thread|T|--message|Bye|");
}

// The closing Pelko waits for Codex's queue to take a held reply; a kill meanwhile must not lose
// it. Codex's queue copies the state file as such a kill finds it, once the reply is saved there.
TEST_F(CodexHookEvents, AKillWhileClosingPelkoQueuesAHeldReplyGivesItBackOnce) {
    const Path state_file = test.config.state_file();
    const Path killed = test.home / "killed.json";
    test.home.write_script(
        "bin/codex", fmt::format(R"(until grep -q pendingDesktopReplies '{0}'; do sleep 0.01; done
cp '{0}' '{1}'; exit 1)",
                                 state_file.native(), killed.native()));
    test.start();
    send("Stop", {{"last_assistant_message", "Done."}});
    replies::core_answer(test, {.card_id = chat().card().id, .action = "reply", .note = "Bye"});
    test.stop();
    ASSERT_TRUE(files::exists(killed));

    ASSERT_TRUE(write_file_atomic(state_file, test.home.read(killed)));
    std::vector<std::string> bodies;
    for (const Card& card : chat().cards()) bodies.push_back(card.body.value_or(""));
    EXPECT_THAT(bodies,
                testing::ElementsAre("Check the chat before sending again. What you wrote: “Bye”"));
}

// Closing while Codex's queue is still taking a reply gives it back once, in what the next start
// finds, also while the card's reply is handing it on; as Codex may have it by then, the notice
// says that its delivery is not confirmed.
TEST_F(CodexHookEvents, ClosingPelkoReturnsAReplyThatCodexIsStillTakingOnce) {
    test.home.write_script("bin/codex", "sleep 1; exit 1");
    for (const bool handed_on : {false, true}) {
        SCOPED_TRACE(handed_on ? "handed on" : "handing on");
        test.start();
        send("Stop", {{"last_assistant_message", "Done."}});
        chat().answer({.action = "reply", .note = "Bye"});
        ASSERT_TRUE(test::eventually([&] {
            const auto state = test.lock();
            return !state->codex->queueing.empty() &&
                   (!handed_on || state->replies->card_replies.empty());
        }));
        test.stop();
        std::vector<std::string> notices;
        for (const auto& card : chat().cards()) notices.push_back(card.body.value_or(""));
        EXPECT_THAT(notices, testing::ElementsAre(
                                 "Check the chat before sending again. What you wrote: “Bye”"));
        test.lock()->store.deck.clear();
        test.stop();
    }
}

/// Two messages to a finished chat, on their way to Codex's queue, which takes one at a time: the
/// first is in it, held there until the file "go" is written; the second waits for its turn.
class CodexQueueLine : public CodexHookEvents {
public:
    CodexQueueLine() {
        test.home.write_script("bin/codex", R"(for word; do said=$word; done
            if [ "$said" = "Hold on" ]; then echo $$ > held; until [ -e go ]; do sleep 0.01; done; fi
            echo "$said" >> messages)");
    }
    ~CodexQueueLine() override { test.home.write("go", ""); }

    void write_two() {
        send("UserPromptSubmit");
        send("Stop", {{"last_assistant_message", "Done."}});
        must(replies::core_send_message(test, "T", "Hold on", SendMode::NextStep));
        must(codex_send_reply(test, "T", {.text = "Then this", .answers_card = true}));
    }

    /// Whether Codex's queue is taking the first alone, while the second waits in line behind it.
    bool first_has_its_turn() {
        const auto state = test.lock();
        const auto& codex = *state->codex;
        const auto text_of = [&](sessions::Words::Id id) {
            const auto* entry = state->sessions->words.find(id);
            return entry ? entry->text : "";
        };
        std::vector<std::string> taking, waiting;
        for (const auto id : codex.queueing) taking.push_back(text_of(id));
        if (const auto* line = lookup(codex.queue_line, "T")) {
            for (const auto id : *line) {
                if (!codex.queueing.contains(id)) waiting.push_back(text_of(id));
            }
        }
        return taking == std::vector<std::string>{"Hold on"} &&
               waiting == std::vector<std::string>{"Then this"};
    }

    /// Pelko closes while Codex's queue is taking the first message, and the undo window holds a
    /// reply on the chat's card that was written after it.
    void close_with_reply_behind_first() {
        test.start();
        send("UserPromptSubmit");
        send("Stop", {{"last_assistant_message", "Done."}});
        const auto card = chat().card().id;
        must(replies::core_send_message(test, "T", "Hold on", SendMode::NextStep));
        ASSERT_TRUE(test::eventually([&] { return !test.lock()->codex->queueing.empty(); }));
        must(replies::core_answer(test, {.card_id = card, .action = "reply", .note = "Bye"}));
        test.stop();
    }

    /// The bodies of the chat's notices that hold either message.
    std::vector<std::string> notices() {
        std::vector<std::string> bodies;
        for (const auto& card : chat().cards()) {
            const auto body = card.body.value_or("");
            if (body.contains("Hold on") || body.contains("Then this")) bodies.push_back(body);
        }
        return bodies;
    }
};

constexpr auto unconfirmed_hold_on =
    "Check the chat before sending again. What you wrote: “Hold on”";
constexpr auto unsent_then_this =
    "Pelko closed before your reply was sent. What you wrote: “Then this”";

// Closing Pelko gives back the message that Codex's queue is taking as one whose delivery is not
// confirmed, and the one behind it, which never left, as not sent; once each.
TEST_F(CodexQueueLine, ClosingPelkoTellsWordsInLineFromWordsInCodexsQueue) {
    test.start();
    write_two();
    ASSERT_TRUE(test::eventually([&] { return first_has_its_turn(); }));
    for (int quits = 1; quits <= 2; ++quits) {
        SCOPED_TRACE(quits);
        test.stop();
        EXPECT_THAT(notices(),
                    testing::UnorderedElementsAre(unconfirmed_hold_on, unsent_then_this));
    }
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    EXPECT_FALSE(files::exists(test.home / "messages"));
}

// The same after a kill: the state file has the first as on its way and the second as never sent.
TEST_F(CodexQueueLine, AKillTellsWordsInLineFromWordsInCodexsQueue) {
    write_two();
    ASSERT_TRUE(test::eventually([&] { return first_has_its_turn(); }));
    ASSERT_TRUE(test::eventually([&] {
        const auto saved = test.saved_state();
        return saved.pending_desktop_replies ==
                   Persisted::ByChat<std::vector<std::string>>{{"T", {"Hold on", "Then this"}}} &&
               saved.unsent_desktop_replies ==
                   Persisted::ByChat<std::vector<std::uint32_t>>{{"T", {1}}};
    }));
    for (int kills = 1; kills <= 2; ++kills) {
        SCOPED_TRACE(kills);
        test.kill([&] { test.home.write("go", ""); });
        EXPECT_THAT(notices(),
                    testing::UnorderedElementsAre(unconfirmed_hold_on, unsent_then_this));
    }
    for (const auto& card : chat().cards()) {
        if (card.body == unconfirmed_hold_on) {
            EXPECT_EQ(card.title, "Pelko closed before it could confirm delivery.");
        }
    }
}

// A reply that the undo window holds as Pelko closes takes its place in the line behind the words
// written before it: Codex's queue, which is still taking the first message, gets it last. The
// first lets go once the state file shows the reply waiting for its turn.
TEST_F(CodexQueueLine, TheLastReplyAtAQuitWaitsForItsTurnInLine) {
    test.home.write_script("bin/codex", fmt::format(R"(for word; do said=$word; done
            if [ "$said" = "Hold on" ]; then
                until grep -q unsentDesktopReplies '{}'; do sleep 0.01; done
            fi
            echo "$said" >> messages)",
                                                    test.config.state_file().native()));
    close_with_reply_behind_first();
    EXPECT_EQ(test.home.read("messages"), "Hold on\nBye\n");
    EXPECT_THAT(chat().bodies_with("Bye"), IsEmpty());
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
}

// The same, but the first message outlasts the time that Pelko has to close: the reply's turn never
// comes, and it comes back as not sent, while the first may have reached Codex.
TEST_F(CodexQueueLine, ALastReplyWhoseTurnDoesNotComeAtAQuitComesBackAsNotSent) {
    close_with_reply_behind_first();
    EXPECT_THAT(chat().bodies_with("Bye"),
                ElementsAre("Pelko closed before your reply was sent. What you wrote: “Bye”"));
    EXPECT_THAT(chat().bodies_with("Hold on"), ElementsAre(unconfirmed_hold_on));
    EXPECT_FALSE(files::exists(test.home / "messages"));
}

// A run of Codex's queue that does not end holds back the chat's later messages only for a while:
// it is ended, and its message comes back once, on a notice that claims neither in its reason nor
// in its title that it did not arrive. The next goes on.
TEST_F(CodexQueueLine, ARunOfCodexsQueueThatHangsIsEndedAndTheLineGoesOn) {
    test.config.codex_queue_wait = 1s;
    write_two();
    ASSERT_TRUE(test::eventually([&] {
        return test.home.read("messages") == "Then this\n" &&
               test.lock()->store.replies_in_flight.empty();
    })) << test.home.read("messages");
    // The turn's card, which has a title alone, stays beside the notice.
    std::vector<std::string> notices;
    for (const auto& card : chat().cards()) {
        if (card.body && card.body->contains("Hold on")) {
            notices.push_back(
                fmt::format("{} | {} | {}", card.title, *card.body, card.primary.label));
        }
    }
    EXPECT_THAT(notices, ElementsAre(fmt::format("{} | {} What you wrote: “Hold on” | Reply",
                                                 unconfirmed_title, unconfirmed_queue_reason)));
    ASSERT_TRUE(files::exists(test.home / "held"));
    const auto held = std::stoi(test.home.read("held"));
    EXPECT_TRUE(test::eventually([&] { return !is_process_alive(held); }));
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    test.stop();
    EXPECT_THAT(chat().bodies_with("Hold on"), testing::SizeIs(1));
}

// A chat whose notices give back words of the user's is not archived, and the refusal says what is
// true of them: words that may have reached Codex are not said to be unsent, unless others were.
class ArchiveWithWordsInCodexsQueue;
struct ArchiveRoad : test::Named {
    void (ArchiveWithWordsInCodexsQueue::*leaves_notices)();
    std::string_view refusal;
};

class ArchiveWithWordsInCodexsQueue : public CodexQueueLine,
                                      public testing::WithParamInterface<ArchiveRoad> {
public:
    /// Pelko is killed once its state file has the chat's words on their way to Codex, save those
    /// at the places `unsent`, which never left it.
    void kill_once_saved(const std::vector<std::string>& on_their_way,
                         const std::vector<std::uint32_t>& unsent) {
        ASSERT_TRUE(test::eventually([&] {
            const auto saved = test.saved_state();
            const auto* unsent_saved = lookup(saved.unsent_desktop_replies, "T");
            return saved.pending_desktop_replies ==
                       Persisted::ByChat<std::vector<std::string>>{{"T", on_their_way}} &&
                   (unsent_saved ? *unsent_saved : std::vector<std::uint32_t>()) == unsent;
        }));
        test.kill([&] { test.home.write("go", ""); });
    }

    void queue_hangs() {
        test.config.codex_queue_wait = 1s;
        write_two();
        ASSERT_TRUE(test::eventually([&] {
            return test.home.read("messages") == "Then this\n" &&
                   test.lock()->store.replies_in_flight.empty();
        }));
        ASSERT_THAT(notices(), ElementsAre(HasSubstr(unconfirmed_queue_reason)));
    }

    void killed_as_the_queue_takes_it() {
        send("UserPromptSubmit");
        send("Stop", {{"last_assistant_message", "Done."}});
        must(replies::core_send_message(test, "T", "Hold on", SendMode::NextStep));
        kill_once_saved({"Hold on"}, {});
        ASSERT_THAT(notices(), ElementsAre(unconfirmed_hold_on));
    }

    void killed_with_the_next_in_line() {
        write_two();
        ASSERT_TRUE(test::eventually([&] { return first_has_its_turn(); }));
        kill_once_saved({"Hold on", "Then this"}, {1});
        ASSERT_THAT(notices(),
                    testing::UnorderedElementsAre(unconfirmed_hold_on, unsent_then_this));
    }
};

TEST_P(ArchiveWithWordsInCodexsQueue, IsRefusedWithWhatIsTrueOfThem) {
    (this->*GetParam().leaves_notices)();
    if (HasFatalFailure()) return;
    // The chat's turn is over, and only its notices keep it.
    test.add_session("T", AgentKind::Codex, SessionState::Finished);
    const auto before = chat().cards();
    const auto archived = chats::core_set_archived(
        test, "T", true, ArchiveCard{before.front().id, before.front().created_at}, std::nullopt);
    EXPECT_EQ(error_of(archived), GetParam().refusal);
    EXPECT_EQ(chat().cards(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ArchiveWithWordsInCodexsQueue,
    testing::Values(ArchiveRoad{"QueueHangs", &ArchiveWithWordsInCodexsQueue::queue_hangs,
                                unconfirmed_words_refusal},
                    ArchiveRoad{"KilledAsTheQueueTakesIt",
                                &ArchiveWithWordsInCodexsQueue::killed_as_the_queue_takes_it,
                                unconfirmed_words_refusal},
                    ArchiveRoad{"KilledWithTheNextInLine",
                                &ArchiveWithWordsInCodexsQueue::killed_with_the_next_in_line,
                                unsent_words_refusal}),
    test::by_name);

// A kill in the undo window must not take with it the words that the answer holds back.
TEST_F(CodexHookEvents, ANoteOnARequestComesBackAfterAKillInItsUndoWindow) {
    write_rollout("codex-tui");
    auto asked = use_tool("PermissionRequest");
    replies::core_answer(test, {.card_id = chat().card().id, .action = "deny", .note = "Use make"});
    EXPECT_TRUE(asked.is_held());
    test.kill();
    const auto notice = chat().card();
    EXPECT_EQ(notice.body, "Pelko closed before your reply was sent. What you wrote: “Use make”");
    EXPECT_EQ(notice.agent, AgentKind::Codex);
}

// Codex's queue takes its time; a kill meanwhile must neither lose what the user wrote nor give it
// back twice, be it a reply to a card, which the queue may have handed on, or a message, which
// waited for the turn that the reply starts and never left Pelko.
TEST_F(CodexHookEvents, WordsOnTheirWayToCodexComeBackOnceAfterAKill) {
    test.home.write_script("bin/codex",
                           R"(printf '%s|' "$@" >> asked; until [ -e go ]; do sleep 0.01; done)");
    send("Stop", {{"last_assistant_message", "Done."}});
    chat().answer({.action = "reply", .note = "Keep me"});
    must(replies::send_session_note(test, "T", {.text = "And me"}));
    const Persisted::ByChat<std::vector<std::string>> once{{"T", {"Keep me", "And me"}}};
    // Codex's queue is taking the reply once it has asked.
    ASSERT_TRUE(test::eventually(
        [&] { return files::exists(test.home / "asked") && test.saved_replies() == once; }));

    test.kill([&] { test.home.write("go", ""); });
    std::vector<std::string> bodies;
    for (const Card& card : chat().cards()) bodies.push_back(card.body.value_or(""));
    EXPECT_THAT(bodies, testing::UnorderedElementsAre(
                            "Check the chat before sending again. What you wrote: “Keep me”",
                            "Pelko closed before your reply was sent. What you wrote: “And me”"));
}

// A run of `codex exec` runs one turn and never takes a message from Codex's queue: words for its
// next turn wait for the run to end, and then resume its thread in an app-server of Pelko's, once.
// The Codex of a terminal takes them from its queue.
TEST_F(CodexHookEvents, WordsForTheNextTurnOfAnExecRunResumeItsThreadOnceItHasEnded) {
    const std::vector<std::pair<std::string_view, std::function<void()>>> roads{
        {"a note that its turn ended before",
         [&] {
             must(reply("Go on"));
             send("Stop", {{"last_assistant_message", "Stopped early."}});
         }},
        {"a reply to a card while it runs",
         [&] { must(codex_send_reply(test, "T", {.text = "Go on", .answers_card = true})); }},
    };
    for (const auto& [road, leave_words] : roads) {
        SCOPED_TRACE(road);
        test.start();
        write_rollout("codex_exec");
        FakeAppServer server(test.home);
        std::optional run = run_codex();
        send("UserPromptSubmit");
        leave_words();
        EXPECT_EQ(chat().state(), SessionState::Working);
        EXPECT_EQ(test.lock()->codex->in_transit.size(), 1);
        EXPECT_EQ(server.command(), "");

        run.reset();
        const auto resume = server.greet();
        EXPECT_EQ(resume["method"], "thread/resume");
        EXPECT_EQ(resume["params"]["threadId"], "T");
        EXPECT_EQ(server.begin_turn(server.open_thread(resume)), "Go on");
        EXPECT_THAT(server.command(), HasSubstr("app-server"));
        server.end_turn("completed", "Went on.");
        server.exit(0);
        ASSERT_TRUE(test::eventually([&] { return !test.lock()->codex->live.contains("T"); }));
        EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
        for (const auto& card : chat().cards()) {
            EXPECT_THAT(card.body.value_or(""), testing::Not(HasSubstr("Go on")));
        }
        forget_chat();
    }

    test.start();
    test.home.write_script("bin/codex",
                           R"(printf '%s|' "$@" >> queued.part; mv queued.part queued)");
    write_rollout("codex-tui");
    const auto run = run_codex();
    send("UserPromptSubmit");
    must(reply("Go on"));
    send("Stop");
    EXPECT_EQ(queued(), "queue|--thread|T|--message|Go on|");
}

// A run whose rollout cannot be read is known by the process that runs its hooks.
TEST_F(CodexHookEvents, WordsForTheNextTurnOfAnExecRunWhoseRolloutCannotBeReadResumeItsThread) {
    test.start();
    FakeAppServer server(test.home);
    auto exec = chat();
    exec.origin.codex_exec = true;
    exec.send("UserPromptSubmit", {{"turn_id", "t1"}});
    must(reply("Go on"));
    exec.send("Stop", {{"turn_id", "t1"}, {"last_assistant_message", "Stopped early."}});

    expect_resumed_with(server, "Go on");
}

// A message written behind a reply to a finished run of `codex exec` goes with the turn that the
// reply begins in the app-server that resumes the thread, after it: it does not come back as
// though a turn had ended without it.
TEST_F(CodexHookEvents, AMessageBehindAReplyToAnExecRunGoesWithTheTurnThatResumesItsThread) {
    test.start();
    FakeAppServer server(test.home);
    auto exec = chat();
    exec.origin.codex_exec = true;
    exec.send("UserPromptSubmit", {{"turn_id", "t1"}});
    exec.send("Stop", {{"turn_id", "t1"}, {"last_assistant_message", "Shall I go on?"}});
    must(replies::core_answer(test, {.card_id = chat().card().id, .action = "primary"}));
    must(replies::core_send_message(test, "T", "Only the tests", SendMode::NextStep));
    end_undo_window();

    expect_resumed_with(server, "Yes, go ahead\n\nOnly the tests");
    EXPECT_THAT(chat().bodies_with("Only the tests"), IsEmpty());
}

// A run of `codex exec` ends once its turn has, and a busy computer may tell Pelko of that end, by
// its SessionEnd hook or by the end of its process, only after the user replied on the turn's card
// and wrote behind the reply: while the undo window still holds the reply, as the reply sets off
// from there and before it reaches Codex's road, or while that road waits for the run to let go of
// its thread. Either way the message goes with the reply's turn in the app-server that resumes the
// thread: the session that ended was done with its turn, and ended before nothing of the user's.
TEST_F(CodexHookEvents, AMessageBehindAReplyOutlivesTheEndOfTheExecRunHeardAfterIt) {
    enum class Moment { WhileHeld, AsItSetsOff, WhileItWaitsForTheRun };
    enum class End { Hook, Process };
    const std::vector<std::tuple<std::string_view, Moment, End>> cases{
        {"SessionEnd while the undo window holds the reply", Moment::WhileHeld, End::Hook},
        {"SessionEnd as the reply sets off", Moment::AsItSetsOff, End::Hook},
        {"SessionEnd while the reply waits for the run", Moment::WhileItWaitsForTheRun, End::Hook},
        {"its process ends while the undo window holds the reply", Moment::WhileHeld, End::Process},
        {"its process ends while the reply waits for the run", Moment::WhileItWaitsForTheRun,
         End::Process},
    };
    const auto program = std::filesystem::canonical("/bin/sleep");
    for (const auto& [road, moment, end] : cases) {
        SCOPED_TRACE(road);
        test.start();
        write_rollout("codex_exec");
        FakeAppServer server(test.home);
        std::optional holder = run_codex();
        auto agent = must(Child::spawn({.program = program, .arguments = {"60"}}));
        send("UserPromptSubmit", {{"prompt", "Fix it"}});
        send("Stop", {{"last_assistant_message", "Shall I go on?"}});
        must(replies::core_answer(test, {.card_id = chat().card().id, .action = "primary"}));
        if (moment == Moment::WhileItWaitsForTheRun) {
            end_undo_window();
            ASSERT_TRUE(
                test::eventually([&] { return test.lock()->codex->in_transit.size() == 1; }));
        }
        must(replies::core_send_message(test, "T", "Only the tests", SendMode::NextStep));

        if (end == End::Hook) {
            // The end is heard at once, while the reply still makes its way to Codex's road,
            // which first looks at Codex's files.
            if (moment == Moment::AsItSetsOff) end_undo_window();
            send("SessionEnd", {{"reason", "other"}});
        } else {
            // As Pelko follows the process of a run whose hooks it answered.
            std::optional<platform::RunningProcess> followed;
            ASSERT_TRUE(test::eventually([&] {
                return (followed = platform::RunningProcess::of(agent.pid(), program.string()))
                    .has_value();
            }));
            sessions::follow_answered_agent(test, "T", *std::move(followed));
            agent.terminate(0s);
            ASSERT_TRUE(test::eventually(
                [&] { return !test.lock()->sessions->answered_agents.contains(agent.pid()); }));
        }
        EXPECT_THAT(chat().bodies_with("Only the tests"), IsEmpty());
        if (moment == Moment::WhileHeld) end_undo_window();
        holder.reset();
        expect_resumed_with(server, "Yes, go ahead\n\nOnly the tests");
        EXPECT_THAT(chat().bodies_with("Only the tests"), IsEmpty());
        forget_chat();
    }
}

// A reply with nothing written sends nothing, and ends the turn's card as "Done" would: a message
// written while the undo window holds it waits for no turn that it would begin, and goes on as
// the finished run's next message, in the app-server that resumes its thread once the run ends.
TEST_F(CodexHookEvents, AMessageBehindAReplyWithNothingWrittenGoesOnByItself) {
    test.start();
    write_rollout("codex_exec");
    FakeAppServer server(test.home);
    std::optional holder = run_codex();
    send("UserPromptSubmit", {{"prompt", "Fix it"}});
    send("Stop", {{"last_assistant_message", "Shall I go on?"}});
    must(replies::core_answer(test, {.card_id = chat().card().id, .action = "reply"}));
    EXPECT_NE(chat().state(), SessionState::Working);
    must(replies::core_send_message(test, "T", "Only the tests", SendMode::NextStep));
    end_undo_window();

    holder.reset();
    expect_resumed_with(server, "Only the tests");
    EXPECT_THAT(chat().bodies_with("Only the tests"), IsEmpty());
}

// The same where the session has ended, and Pelko's app-server resumes its thread: the message
// waits for the reply, rather than resume the thread ahead of it, and goes on alone should the
// reply be taken back.
TEST_F(CodexHookEvents, AMessageBehindAReplyToAnEndedSessionWaitsForTheTurnThatResumesIt) {
    for (const bool taken_back : {false, true}) {
        SCOPED_TRACE(taken_back ? "taken back" : "sent");
        test.start();
        FakeAppServer server(test.home);
        send("UserPromptSubmit");
        send("Stop", {{"last_assistant_message", "Shall I go on?"}});
        send("SessionEnd");
        must(replies::core_answer(test, {.card_id = chat().card().id, .action = "primary"}));
        must(replies::core_send_message(test, "T", "Only the tests", SendMode::NextStep));
        EXPECT_EQ(server.command(), "");

        if (taken_back) {
            replies::core_undo(test);
        } else {
            end_undo_window();
        }
        expect_resumed_with(server,
                            taken_back ? "Only the tests" : "Yes, go ahead\n\nOnly the tests");
        EXPECT_THAT(chat().bodies_with("Only the tests"), IsEmpty());
        forget_chat();
    }
}

// A thread that Pelko's own app-server began is no thread of Codex's editor: Codex's queue is read
// for it by nothing, so a run of `codex exec` that the user took it up with is waited for.
TEST_F(CodexHookEvents, WordsForAThreadOfPelkosThatAnExecRunResumedWaitForThatRun) {
    test.start();
    write_rollout(codex_files::pelko_originator, "vscode");
    FakeAppServer server(test.home);
    auto exec = chat();
    exec.origin.codex_exec = true;
    exec.send("UserPromptSubmit", {{"turn_id", "t1"}, {"transcript_path", rollout.native()}});
    exec.send("Stop", {{"turn_id", "t1"}, {"transcript_path", rollout.native()}});
    must(codex_send_reply(test, "T", {.text = "Go on", .answers_card = true}));

    expect_resumed_with(server, "Go on");
}

// A run of `codex exec` killed during its turn tells nothing of its end, and Pelko may follow no
// process of it, as after a restart: a message left for its next tool call comes back once no
// process holds its rollout, saying that its session ended, and the chat rests. The next message
// resumes the thread.
TEST_F(CodexHookEvents, AMessageForAKilledExecRunComesBackWhenItsRolloutIsLetGo) {
    test.start();
    write_rollout("codex_exec");
    std::optional run = run_codex();
    send("UserPromptSubmit");
    must(replies::core_send_message(test, "T", "Only the tests", SendMode::NextStep));
    EXPECT_THAT(chat().cards(), IsEmpty());

    FakeAppServer server(test.home);
    run.reset();
    ASSERT_TRUE(test::eventually([&] { return !chat().cards().empty(); }));
    EXPECT_THAT(
        chat().bodies_with("Only the tests"),
        ElementsAre(fmt::format("{} What you wrote: “Only the tests”", session_ended_before)));
    EXPECT_EQ(chat().state(), SessionState::Idle);
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());

    must(replies::core_send_message(test, "T", "Go on", SendMode::NextStep));
    expect_resumed_with(server, "Go on");
}

// Pelko closing while a run of `codex exec` goes on gives back what waits for its next turn, and
// a reply that the undo window still holds, rather than leave them in Codex's queue.
TEST_F(CodexHookEvents, ClosingPelkoGivesBackWhatWaitsForAnExecRunsNextTurn) {
    test.start();
    write_rollout("codex_exec");
    const auto run = run_codex();
    send("UserPromptSubmit");
    must(reply("Go on"));
    send("Stop", {{"last_assistant_message", "Stopped early."}});
    replies::core_answer(test, {.card_id = chat().card().id, .action = "reply", .note = "Bye"});
    test.stop();
    EXPECT_THAT(chat().bodies_with("What you wrote"),
                testing::UnorderedElementsAre(
                    "Pelko closed before your reply was sent. What you wrote: “Go on”",
                    "Pelko closed before your reply was sent. What you wrote: “Bye”"));
    EXPECT_FALSE(files::exists(test.home / "queued"));
}

class CodexHookNote;

struct NoteRoad : test::Named {
    /// Lets Codex's queue, which holds the note as the chat's next message, finish its way; true
    /// when Codex has it.
    std::function<bool(CodexHookNote&)> go;
    /// What the notice that gives the note back says, if it comes back.
    std::optional<std::string_view> reason;
};

/// A note for the next tool call of a turn that ends without one, which then goes to Codex's queue
/// as the chat's next message. The queue waits for a file "go", and refuses the message when there
/// is also a file "refuse".
class CodexHookNote : public CodexHookEvents, public testing::WithParamInterface<NoteRoad> {
public:
    static std::vector<NoteRoad> roads();

    CodexHookNote() {
        test.home.write_script("bin/codex", R"(printf '%s|' "$@" >> asked
until [ -e go ]; do sleep 0.01; done
if [ -e refuse ]; then echo No such thread. >&2; exit 1; fi)");
    }

    std::vector<std::string> given_back() {
        std::vector<std::string> notices;
        for (const auto& card : chat().cards()) {
            if (card.body &&
                card.body->contains(fmt::format("{}{}", deck::written_text_lead, message))) {
                notices.push_back(*card.body);
            }
        }
        return notices;
    }
    bool sent_to_codex() {
        return files::exists(test.home / "asked") && test.home.read("asked").contains(message);
    }
    void let_codex_answer() {
        test.home.write("go", "");
        EXPECT_TRUE(test::eventually([&] { return test.lock()->store.replies_in_flight.empty(); }));
        flush_persist_now(test);  // What a kill from now on finds on disk.
    }

    static constexpr std::string_view message = "Run the linter first";
};

// The note goes on to Codex's queue as the entry that it waited in, so that it is saved once and
// settled once: delivered, given back with Codex's reason, or given back once after a kill.
TEST_P(CodexHookNote, GoesOnAsTheNextMessageInItsOwnEntry) {
    const auto& road = GetParam();
    send("UserPromptSubmit");
    must(reply(std::string(message)));
    const auto note = test.lock()->codex->hooks.at("T").note.value();
    send("Stop");
    {
        const auto state = test.lock();
        EXPECT_THAT(state->codex->in_transit, testing::ElementsAre(note));
        EXPECT_EQ(state->sessions->words.entries().size(), 1);
    }

    const bool delivered = road.go(*this);
    EXPECT_EQ(delivered, !road.reason);
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    auto notices = given_back();
    EXPECT_EQ(delivered + notices.size(), 1);
    if (road.reason && !notices.empty()) {
        EXPECT_THAT(notices[0], HasSubstr(*road.reason));
    }
    test.kill();
    EXPECT_EQ(delivered + given_back().size(), 1);
}

std::vector<NoteRoad> CodexHookNote::roads() {
    return {
        {"CodexTakesIt",
         [](CodexHookNote& road) {
             road.let_codex_answer();
             return road.sent_to_codex();
         }},
        {"CodexRefusesIt",
         [](CodexHookNote& road) {
             road.test.home.write("refuse", "");
             road.let_codex_answer();
             return false;
         },
         "Codex said: No such thread."},
        {"PelkoIsKilledMeanwhile",
         [](CodexHookNote& road) {
             // Its turn in the line has come: Codex's queue may have it.
             EXPECT_TRUE(test::eventually([&] { return road.sent_to_codex(); }));
             write_persist_queue(road.test);
             const Persisted::ByChat<std::vector<std::string>> once{{"T", {std::string(message)}}};
             EXPECT_EQ(road.test.saved_replies(), once);
             road.test.kill([&] { road.test.home.write("go", ""); });
             return false;
         },
         "Check the chat before sending again."},
    };
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, CodexHookNote, testing::ValuesIn(CodexHookNote::roads()),
                         test::by_name);

TEST(CodexFrontmost, AnApplicationShowsOnlyItsOwnKindOfThread) {
    using enum codex_files::ThreadKind;
    EXPECT_TRUE(frontmost_matches(Desktop, "com.openai.codex"));
    EXPECT_TRUE(frontmost_matches(Other, "konsole"));
    EXPECT_FALSE(frontmost_matches(Desktop, "konsole"));
    EXPECT_FALSE(frontmost_matches(Exec, "konsole"));
    EXPECT_FALSE(frontmost_matches(Other, ""));
}

}  // namespace
}  // namespace pelko::codex
