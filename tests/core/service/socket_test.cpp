#include <sys/resource.h>

#include <unistd.h>

#include <functional>

#include "base/channel.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/json/codec.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/utility.h"
#include "core/deck/turn_card.h"
#include "core/records/persisted.h"
#include "core/replies/answers.h"
#include "core/service/socket_lines.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/state.h"
#include "core/sessions/words.h"
#include "tests/core/service/socket_fixture.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/locations.h"
#include "tests/support/other_user.h"
#include "tests/support/test_clock.h"

namespace pelko::test {
namespace {

size_t open_descriptors() {
    return test::must(files::list("/proc/self/fd")).size();
}

using testing::HasSubstr;

class Socket : public SocketFixture {
protected:
    Socket() {
        test.config.undo_window = 0s;
        test.start();
    }

    /// Answered once the core's tasks have each had their turn after `span` of the test clock from
    /// now. They take turns on one thread, in the order in which their waits fall due, and a wait
    /// looks at a replaced clock at least once a glance: whatever fell due in that span is over
    /// before this has waited two glances more.
    Future<bool> time_seen_by_the_core(Duration span) {
        const Duration glance = real_time_until(Instant::max());
        Promise<bool> seen;
        auto future = seen.future();
        test.core().tasks.spawn(
            "time passes", [due = steady_now() + span, glance, seen = std::move(seen)]() mutable {
                sleep_until(due);
                sleep_for(2 * glance);
                seen.fulfil(true);
            });
        return future;
    }
};

TEST_F(Socket, WhatIsNoRequestHarmsNoOtherConnection) {
    Stream waiting = ask_permission("chat");
    const Stream silent = connect_and_write("{");

    const std::pair<std::string, std::string_view> cases[] = {
        {"", ""},
        {"\xff\n", ""},
        {std::string(1 << 20, ' ') + "\xff\n", ""},
        {"\n", plain_reply},
        {"garbage\n", plain_reply},
        {R"({"v":1,"agent":"claude","event":null})", plain_reply},
        {std::string((16 << 20) + 1, ' '), plain_reply},
    };
    for (const auto& [sent, expected] : cases) {
        Stream peer = connect_and_write(sent);
        peer.finish_writing();
        EXPECT_EQ(peer.read_all().value_or("(failed)"), expected) << sent.substr(0, 40);
    }

    must(waiting.write("more bytes keep the hold"));
    hold({card_of("chat")->id, "primary"});
    EXPECT_THAT(waiting.read_line().value(),
                testing::Optional(HasSubstr(R"(\"behavior\":\"allow\")")));
}

// The hook sends no longer line than this, and the same number stands in its own tests.
TEST_F(Socket, TakesARequestOfExactlyItsLimitAndNoLonger) {
    constexpr size_t limit = 16 << 20;
    const auto padded_to = [](size_t size) {
        constexpr std::string_view head =
            R"({"v":1,"agent":"pelko","mode":"chats","event":{"cmd":"search_sessions",)"
            R"("args":{"query":"","limit":1}})";
        return fmt::format("{}{}}}\n", head, std::string(size - head.size() - 1, ' '));
    };
    const std::pair<size_t, std::string_view> cases[] = {{limit, "{\"ok\":[]}\n"},
                                                         {limit + 1, plain_reply}};
    for (const auto& [size, expected] : cases) {
        Stream peer = connect_and_write(padded_to(size));
        peer.finish_writing();
        EXPECT_EQ(peer.read_all().value_or("(failed)"), expected) << size;
    }
}

TEST_F(Socket, AHookThatGoesAwayTakesItsOwnCardAlong) {
    Stream leaving = ask_permission("leaving");
    const Stream staying = ask_permission("staying");
    leaving.close();
    EXPECT_TRUE(eventually([&] { return !card_of("leaving"); }));
    EXPECT_TRUE(card_of("staying"));
}

/// What comes back of a denial with the note "Not on main" whose hook left it unread.
constexpr std::string_view unread_answer_notice =
    "It stopped waiting before your answer reached it. What you wrote: “Not on main”";

// A hook whose agent went just as the user answered leaves the answer unread as it ends.
TEST_F(Socket, WhatTheUserWroteComesBackWhenTheHookLeavesItsAnswerUnread) {
    Stream read = ask_permission("here");
    hold({.card_id = card_of("here")->id, .action = "deny", .note = "Not here"});
    EXPECT_THAT(read.read_line().value(), testing::Optional(HasSubstr("Not here")));
    read.close();

    Stream unread = ask_permission("gone");
    deny_with_note("gone", unread, "Not on main");
    unread.close();
    EXPECT_EQ(given_back("gone"), unread_answer_notice);
    EXPECT_FALSE(card_of("here"));
}

// The hook may hand the answer to its agent as soon as it has it: by then the state file no longer
// holds it for undo, where a kill would give it back as never sent, but has it on its way. The
// deck is large, so that a save takes longer than the answer's way to the hook.
TEST_F(Socket, AnAnswerIsOnItsWayOnDiskBeforeItsHookHasIt) {
    {
        auto state = test.lock();
        for (Card& card : sample_deck(2'000)) state->store.deck.push_back(std::move(card));
        publish_core_change(test, state);
    }
    write_persist_queue(test);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto chat_id = fmt::format("asked-{}", round);
        Stream hook = ask_permission(chat_id);
        must(replies::core_answer(
            test, {.card_id = card_of(chat_id)->id, .action = "deny", .note = "Not on main"}));
        EXPECT_TRUE(eventually([&] { return has_arrived(hook); }));
        test.kill();
        test.start();
        const auto notice = card_of(chat_id).value_or(Card{.title = "(none)"});
        EXPECT_EQ(notice.title, deck::closed_unconfirmed_title);
        EXPECT_THAT(notice.body, testing::Optional(HasSubstr("“Not on main”")));
    }
}

// The hook program reads the answer and writes it to its agent. One whose agent has gone, or reads
// none of it, leaves it unread, and what the user wrote comes back.
TEST_F(Socket, WhatTheUserWroteComesBackWhenTheHookCannotWriteItToItsAgent) {
    const auto ask_by_hook = [&](const std::string& chat_id) {
        const json::Value event = json::Object{{"hook_event_name", "PermissionRequest"},
                                               {"session_id", chat_id},
                                               {"cwd", test.home.path().string()},
                                               {"tool_name", "Bash"},
                                               {"tool_input", json::Object{{"command", "ls"}}}};
        const Command command{
            .program = built_program("pelko-hook"),
            .arguments = {"claude"},
            .environment = {{"HOME", test.home.path().string()},
                            {"PELKO_HOME", test.config.socket_path().parent_path().string()}},
            .clear_environment = true,
            .input = Stdio::Pipe,
            .output = Stdio::Pipe};
        auto hook = must(Child::spawn(command));
        must(hook.input.write(json::to_text(event)));
        hook.input.close();
        EXPECT_TRUE(eventually([&] { return card_of(chat_id).has_value(); }));
        return hook;
    };
    // Longer than a pipe holds, so that an agent that reads none of it keeps it from being written.
    const auto note = "Not on main" + std::string(128 * 1024, '.');
    auto reads = ask_by_hook("here");
    auto has_gone = ask_by_hook("gone");
    has_gone.output.close();
    const auto reads_nothing = ask_by_hook("stopped");
    for (const auto* chat_id : {"here", "gone", "stopped"}) {
        hold({.card_id = card_of(chat_id)->id, .action = "deny", .note = note});
        // Only the last answer waits out its undo window.
        EXPECT_TRUE(eventually([&] { return !test.lock()->store.held; }));
    }

    EXPECT_THAT(must(reads.output.read_all()), HasSubstr(note));
    for (const auto* chat_id : {"gone", "stopped"}) {
        EXPECT_THAT(given_back(chat_id),
                    testing::Optional(testing::AllOf(
                        testing::StartsWith("It stopped waiting before your answer reached it."),
                        HasSubstr(note))))
            << chat_id;
    }
    EXPECT_EQ(reads.wait().code, 0);
    EXPECT_FALSE(card_of("here"));
}

// After its answer the hook program tells whether it could write all of it to its agent. What the
// user wrote stays with the agent only where it could, whichever road the words took: a note on a
// held request's card, a reply that wakes a held Stop hook, a note given at once at a tool call.
TEST_F(Socket, WhatTheHookTellsOfItsAnswerDecidesWhetherTheWordsReachedTheAgent) {
    const auto on_card = [&](const std::string& chat_id) {
        Stream hook = ask_permission(chat_id);
        deny_with_note(chat_id, hook, "Not on main");
        return hook;
    };
    const auto waking = [&](const std::string& chat_id) {
        Stream hook = hold_stop_hook(chat_id);
        must(sessions::send_card_reply_by_hooks(test.lock(), chat_id, "Not on main", wall_now()));
        return hook;
    };
    const auto at_once = [&](const std::string& chat_id) {
        const json::Value make = json::Object{{"command", "make"}};
        const HookedChat chat{test.core(), test.home.path(), chat_id};
        chat.send("UserPromptSubmit");
        chat.tool_event("PreToolUse", "Bash", json::Object{{"command", "ls"}});
        must(sessions::send_note_by_hooks(test.lock(), chat_id, "Not on main", SendMode::NextStep,
                                          wall_now()));
        chat.tool_event("PreToolUse", "Bash", make);
        chat.tool_event("PostToolUse", "Bash", make);
        const json::Value next =
            json::Object{{"v", 1},
                         {"agent", "claude"},
                         {"event", json::Object{{"hook_event_name", "PreToolUse"},
                                                {"session_id", chat_id},
                                                {"cwd", test.home.path().string()},
                                                {"tool_name", "Bash"},
                                                {"tool_input", json::Object{{"command", "ls"}}}}}};
        return connect_and_write(json::to_text(next) + "\n");
    };
    // Each with what its answer carries, and how its notice begins.
    const std::tuple<std::string_view, std::function<Stream(const std::string&)>, std::string_view,
                     std::string_view>
        roads[] = {
            {"card", on_card, "Not on main", "It stopped waiting before your answer reached it."},
            // No agent stands above these hooks: none is known to have ended.
            {"wake", waking, "\"exitCode\":2", sessions::moved_on_reason},
            {"at-once", at_once, "Not on main", ""},
        };
    constexpr std::string_view written = R"({"written":true})";
    for (const auto& [road, start, carried, reason] : roads) {
        for (const auto told : {written, std::string_view(R"({"written":false})")}) {
            const auto chat_id = fmt::format("{}-{}", road, told == written);
            SCOPED_TRACE(chat_id);
            Stream hook = start(chat_id);
            EXPECT_THAT(hook.read_line().value(), testing::Optional(HasSubstr(carried)));
            must(hook.write_line(told));
            hook.finish_writing();
            // Pelko ends the connection once it has settled what the answer carried.
            EXPECT_EQ(must(hook.read_all()), "");
            if (told != written) {
                EXPECT_THAT(given_back(chat_id), testing::Optional(testing::AllOf(
                                                     testing::StartsWith(std::string(reason)),
                                                     HasSubstr("What you wrote: “Not on main”"))));
            }
        }
    }
    for (const auto& [road, start, carried, reason] : roads) {
        EXPECT_FALSE(card_of(fmt::format("{}-true", road))) << road;
    }
}

// A message typed to a chat whose agent waits for a permission refuses it, with the message as the
// reason. A hook whose agent went just then leaves that refusal unread.
TEST_F(Socket, AMessageThatRefusedAHeldRequestComesBackWhenItsHookLeavesItUnread) {
    const auto send_note = [&](const std::string& chat_id, std::string text) {
        must(sessions::send_note_by_hooks(test.lock(), chat_id, std::move(text), SendMode::NextStep,
                                          wall_now()));
    };
    const auto saved_replies = [&] {
        write_persist_queue(test);
        return json::from_text<Persisted>(test.home.read(".pelko/state.json"))
            ->pending_desktop_replies;
    };
    Stream read = ask_permission("here");
    send_note("here", "Use the other branch");
    EXPECT_THAT(read.read_line().value(), testing::Optional(HasSubstr("Use the other branch")));
    read.close();

    Stream unread = ask_permission("gone");
    send_note("gone", "Not on main");
    EXPECT_TRUE(eventually([&] { return has_arrived(unread); }));
    EXPECT_THAT(saved_replies(), testing::Contains(testing::Key("gone")));
    unread.close();
    ASSERT_TRUE(eventually([&] { return card_of("gone").has_value(); }));
    EXPECT_EQ(card_of("gone")->body,
              "Its session moved on or stopped listening before your reply could go in. Reply in "
              "its own window. What you wrote: “Not on main”");
    EXPECT_FALSE(card_of("here"));
    EXPECT_THAT(saved_replies(), testing::IsEmpty());
}

// A hook that is held up (stopped, or starved on a busy computer) long after its answer arrived
// has not read it for that: what it does in the end tells.
TEST_F(Socket, AHookHeldUpPastItsAnswerStillTellsWhetherItReadIt) {
    TestClock clock;
    Stream late = ask_permission("late");
    Stream gone = ask_permission("gone");
    deny_with_note("late", late, "Not yet");
    deny_with_note("gone", gone, "Not on main");

    auto seen = time_seen_by_the_core(1min);
    clock.advance(1min);
    ASSERT_TRUE(seen.wait());
    EXPECT_THAT(late.read_line().value(), testing::Optional(HasSubstr("Not yet")));
    late.close();
    gone.close();
    EXPECT_EQ(given_back("gone"), unread_answer_notice);
    EXPECT_FALSE(card_of("late"));
}

// A hook that was given what the user wrote and never ends (stopped with its agent, say) holds up
// no shut-down. Its words, typed as a message or written on the request's card, are saved while
// their delivery is unconfirmed, and come back after the restart as ones that Pelko could not
// confirm.
TEST_F(Socket, AHookThatNeverEndsHoldsUpNoShutDown) {
    Stream by_message = ask_permission("message");
    must(sessions::send_note_by_hooks(test.lock(), "message", "Use the other branch",
                                      SendMode::NextStep, wall_now()));
    EXPECT_TRUE(eventually([&] { return has_arrived(by_message); }));
    Stream on_card = ask_permission("card");
    deny_with_note("card", on_card, "Not on main");

    write_persist_queue(test);
    const auto saved = json::from_text<Persisted>(test.home.read(".pelko/state.json"));
    EXPECT_THAT(saved->pending_desktop_replies,
                testing::UnorderedElementsAre(
                    testing::Pair("message", testing::ElementsAre("Use the other branch")),
                    testing::Pair("card", testing::ElementsAre("Not on main"))));

    test.stop();
    const auto on_disk = json::from_text<Persisted>(test.home.read(".pelko/state.json"));
    EXPECT_EQ(on_disk->deck.size(), 2u);
    for (const auto& [chat_id, written] :
         {std::pair{"message", "Use the other branch"}, {"card", "Not on main"}}) {
        const auto notice = card_of(chat_id);
        ASSERT_TRUE(notice) << chat_id;
        EXPECT_EQ(notice->title, "Pelko closed before it could confirm delivery.");
        EXPECT_THAT(notice->body, testing::Optional(HasSubstr(fmt::format("“{}”", written))));
    }
}

// Once its chat can be replied to again, a notice keeps the reason why what the user wrote came
// back: here, that the hook had gone.
TEST_F(Socket, AGivenBackAnswerKeepsItsWholeTextThroughARestart) {
    Stream unread = ask_permission("gone");
    deny_with_note("gone", unread, "Not on main");
    unread.close();
    EXPECT_EQ(given_back("gone"), unread_answer_notice);

    test.stop();
    const HookedChat chat{test.core(), test.home.path(), "gone"};
    chat.send("SessionStart");
    chat.send("SessionEnd");
    EXPECT_TRUE(chat.card().allow_note);
    EXPECT_EQ(chat.card().body, unread_answer_notice);
}

// A reply typed to a finished card wakes the chat's held Stop hook. A hook that went just then
// leaves the instruction unread, and the reply comes back at once instead of staying pending. No
// agent stands above these hooks, so none is known to have ended.
TEST_F(Socket, ATypedReplyComesBackWhenTheStopHookThatItWokeLeavesItUnread) {
    const auto held_stop_hook = [&](const std::string& chat_id) {
        Stream hook = hold_stop_hook(chat_id);
        must(sessions::send_card_reply_by_hooks(test.lock(), chat_id, "Now ship it", wall_now()));
        return hook;
    };
    const auto awaits_question = [&](const std::string& chat_id) {
        const auto state = test.lock();
        const auto* hook = lookup(state->sessions->hooks, chat_id);
        return hook && hook->awaits_reply_question();
    };

    Stream read = held_stop_hook("here");
    EXPECT_THAT(read.read_line().value(), testing::Optional(HasSubstr("\"exitCode\":2")));
    read.close();

    Stream unread = held_stop_hook("gone");
    EXPECT_TRUE(eventually([&] { return has_arrived(unread); }));
    unread.close();
    ASSERT_TRUE(eventually([&] { return card_of("gone").has_value(); }));
    EXPECT_EQ(card_of("gone")->body,
              fmt::format("{} What you wrote: “Now ship it”", sessions::moved_on_reason));
    EXPECT_FALSE(awaits_question("gone"));
    EXPECT_EQ(test.lock()->store.sessions.find("gone")->session.state, SessionState::Finished);

    // The agent asked for the reply, and went before its hook read the answer.
    Stream woken = held_stop_hook("asked");
    EXPECT_THAT(woken.read_line().value(), testing::Optional(HasSubstr("\"exitCode\":2")));
    woken.close();
    const json::Object reply_question{{"question", "What is your reply?"}};
    const json::Value ask = json::Object{
        {"v", 1},
        {"agent", "claude"},
        {"event",
         json::Object{{"hook_event_name", "PreToolUse"},
                      {"session_id", "asked"},
                      {"cwd", test.home.path().string()},
                      {"tool_name", "AskUserQuestion"},
                      {"tool_input", json::Object{{"questions", json::Array{reply_question}}}}}}};
    Stream asking = connect_and_write(json::to_text(ask) + "\n");
    EXPECT_TRUE(eventually([&] { return has_arrived(asking); }));
    asking.close();
    ASSERT_TRUE(eventually([&] { return card_of("asked").has_value(); }));
    EXPECT_THAT(card_of("asked")->body,
                testing::Optional(HasSubstr("What you wrote: “Now ship it”")));

    // The hook that read its instruction leaves the reply for the agent to ask for.
    EXPECT_FALSE(card_of("here"));
    EXPECT_TRUE(awaits_question("here"));
    const HookedChat here{test.core(), test.home.path(), "here"};
    const json::Object question{{"question", "What is your reply?"}};
    auto asked = here.tool_event("PreToolUse", "AskUserQuestion",
                                 json::Object{{"questions", json::Array{question}}});
    EXPECT_THAT(json::to_text(asked.output()), HasSubstr("Now ship it"));
    EXPECT_FALSE(card_of("here"));
}

TEST_F(Socket, HeldHooksAreNotBoundByTheDescriptorLimitThatPelkoWasStartedWith) {
    constexpr rlim_t few_descriptors = 48;
    test.stop();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = few_descriptors;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    test.start();

    std::vector<Stream> hooks;
    while (hooks.size() < few_descriptors && !HasFailure()) {
        hooks.push_back(ask_permission(fmt::format("chat-{}", hooks.size())));
    }
    EXPECT_EQ(test.lock()->store.deck.size(), few_descriptors);
}

TEST_F(Socket, AnotherUsersSilentConnectionsHoldNoDescriptors) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to become another user";
    constexpr size_t silent = 500;
    const Path socket = test.config.socket_path();
    // Past the modes that keep everyone else out in the first place.
    for (const Path& entry : {socket.parent_path().parent_path(), socket.parent_path()}) {
        ASSERT_TRUE(files::set_permissions(entry, 0755));
    }
    ASSERT_TRUE(files::set_permissions(socket, 0666));
    const size_t before = open_descriptors();

    const SilentConnections strangers(socket, silent);
    ASSERT_EQ(strangers.failure(), "");
    // Accepted after all of theirs.
    Stream ours = connect_and_write("{}\n");
    EXPECT_EQ(ours.read_all().value_or("(failed)"), plain_reply);
    EXPECT_LT(open_descriptors(), before + silent / 10);
    EXPECT_EQ(ask_as_other_user(socket, ""),
              "{\"error\":\"This Pelko answers only its own user.\"}\n");
}

TEST_F(Socket, AnotherUsersStormOfConnectionsKeepsNoHookWaiting) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to become another user";
    const Path socket = test.config.socket_path();
    for (const Path& entry : {socket.parent_path().parent_path(), socket.parent_path()}) {
        ASSERT_TRUE(files::set_permissions(entry, 0755));
    }
    ASSERT_TRUE(files::set_permissions(socket, 0666));

    const ConnectionStorm storm(socket, 6);
    ASSERT_EQ(storm.failure(), "");
    for (int hook = 0; hook < 5; ++hook) {
        const auto answered = with_timeout(5s, [&] {
            Stream ours = connect_and_write("{}\n");
            return ours.read_all().value_or("(failed)");
        });
        EXPECT_EQ(answered.value_or("(no answer within 5 s)"), plain_reply);
    }
    // Amid the storm, another user who has said all and hung up their end still hears why not.
    EXPECT_EQ(ask_as_other_user(socket, "{}\n", Then::FinishWritingAndRead),
              "{\"error\":\"This Pelko answers only its own user.\"}\n");
}

TEST(SocketLines, ARequestIsReadStrictly) {
    const auto request = service::read_request(
        R"( {"v":1,"agent":"codex","mode":"wait","since":7,"again":true,"new":0,"event":{"a":1},)"
        R"("origin":{"ancestors":[{"pid":2,"comm":"sh"}],"env":{"codexThread":true}}} )");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->since_ms, 7);
    EXPECT_EQ(request->origin,
              (sessions::HookOrigin{.ancestors = {{2, "sh"}}, .env = {.codex_thread = true}}));

    for (const char* line :
         {R"({"v":2,"agent":"claude","event":null})", R"({"v":1,"agent":"claude"})",
          R"({"v":1,"agent":"claude","agent":"claude","event":null})",
          R"({"v":1,"agent":"claude","event":null} x)",
          R"({"v":1,"agent":"a","event":0,"origin":{"ancestors":[{"pid":2}]}})"}) {
        EXPECT_FALSE(service::read_request(line)) << line;
    }
}

TEST(SocketLines, AReplyNamesItsErrorOutputOnlyWhenItHasOne) {
    EXPECT_EQ(service::hook_reply_line({.error_output = "No\n", .exit_code = -1}),
              R"({"stdout":null,"stderr":"No\n","exitCode":-1})");
    EXPECT_EQ(service::hook_reply_line({.output = "{}"}), R"({"stdout":"{}","exitCode":0})");
}

}  // namespace
}  // namespace pelko::test
