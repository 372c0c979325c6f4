#include "core/chats/refresh.h"

#include <atomic>
#include <thread>

#include "base/json/codec.h"
#include "base/process.h"
#include "core/agents/codex/threads.h"
#include "core/chats/archive.h"
#include "core/chats/claude_hosts.h"
#include "core/chats/moved_on.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/replies/answers.h"
#include "core/replies/send.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/prune.h"
#include "core/sessions/state.h"
#include "core/sessions/words.h"
#include "core/state/snapshot.h"
#include "core/store/answers.h"
#include "core/store/cards.h"
#include "platform/processes.h"
#include "tests/core/chats/fixture.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/own_claude_chat.h"
#include "tests/support/eventually.h"
#include "tests/support/named.h"
#include "tests/support/test_clock.h"

namespace pelko::chats {
namespace {

namespace rollout = test::rollout;
using agent_files::AgentAppEntry;
using enum SessionState;
using std::chrono::days;
using testing::Field;
using testing::HasSubstr;
using testing::Key;
using testing::Optional;
using testing::UnorderedElementsAre;

class Refresh : public ChatsTest {
protected:
    /// Claude Code writes its running-session file, and Pelko looks.
    void report(std::string_view status, json::Object members = {}) {
        members.set("sessionId", "chat");
        members.set("cwd", "/srv/app");
        members.set("status", status);
        home.write(file, json::to_text(members));
        refresh_sessions(core());
    }
    void vanish() {
        must(files::remove(file));
        refresh_sessions(core());
    }
    SessionState state() { return record("chat").value().session.state; }
    std::vector<std::string> shown() { return ids_of(build_app_state(core(), lock()).sessions); }

    /// A session whose turn has ended, and which has been woken to ask for the user's reply.
    void wake_for_a_reply() {
        const test::HookedChat chat{core(), home.path()};
        chat.send("UserPromptSubmit", {{"prompt", "Go"}});
        report("busy");
        auto waiting = chat.end_turn("Done.");
        must(sessions::send_note_by_hooks(lock(), "chat", "And then?", SendMode::NextStep,
                                          wall_now()));
    }

    /// A process that stands for one of Claude Code's, once it runs its program: Claude Code tells
    /// of itself in the folder only then, and until then the system shows no arguments of it, as of
    /// one that has gone.
    static Child started(const Command& command) {
        auto child = must(Child::spawn(command));
        EXPECT_TRUE(
            test::eventually([&] { return !platform::process_arguments(child.pid()).empty(); }));
        return child;
    }

    test::TestClock clock;
    const Path file = config.claude_home / "sessions/chat.json";
};

TEST_F(Refresh, FollowsASessionFromItsFirstTurnToItsEnd) {
    add_claude_chat("chat", "Fix the build");
    report("busy");
    EXPECT_EQ(state(), Working);
    EXPECT_EQ(record("chat")->title, "Fix the build");
    report("waiting");
    EXPECT_EQ(state(), NeedsYou);

    lock()->chats.follow_ups["chat"].items.emplace_back();
    report("idle");
    EXPECT_EQ(state(), Idle);
    EXPECT_TRUE(lock()->chats.follow_ups["chat"].paused);

    report("busy");
    vanish();
    EXPECT_EQ(state(), Idle);
    EXPECT_TRUE(record("chat")->closed);
    lock()->chats.follow_ups.clear();
    refresh_sessions(core());
    EXPECT_FALSE(record("chat"));
}

// As one that a restart rebuilt without it, or one that Pelko met before its first prompt: its
// sidebar row, card and thread name it as search does.
TEST_F(Refresh, AChatWithoutATitleTakesTheOneThatItsTranscriptGives) {
    add_session("chat");
    add_card(sample_card("c", CardKind::Finished, "chat"));
    refresh_sessions(core());
    EXPECT_EQ(record("chat")->title, std::nullopt);

    add_claude_chat("chat", "Fix the build");
    refresh_catalog(core());
    refresh_sessions(core());
    EXPECT_EQ(record("chat")->title, "Fix the build");
    EXPECT_EQ(deck().at(0).session_title, "Fix the build");
}

// A title that Pelko kept, as a restart brings back, stands over its transcript's first prompt, but
// not over a name that the user gave it in Claude Code since, perhaps while Pelko was closed.
TEST_F(Refresh, AChatThatTheUserNamedTakesThatNameOverTheOneThatPelkoKept) {
    add_session("chat");
    core().lock()->store.sessions.find("chat")->title = "Count the apples in the basket";
    add_card(sample_card("c", CardKind::Finished, "chat"));
    ClaudeTranscript chat;
    add_transcript("chat", chat.prompt("Count the apples").reply("Seven."));
    refresh_catalog(core());
    refresh_sessions(core());
    EXPECT_EQ(record("chat")->title, "Count the apples in the basket");

    add_transcript("chat", chat.line(R"({"type":"custom-title","customTitle":"Apples"})"));
    refresh_catalog(core());
    refresh_sessions(core());
    EXPECT_EQ(record("chat")->title, "Apples");
    EXPECT_EQ(deck().at(0).session_title, "Apples");
}

TEST_F(Refresh, LeavesAFinishedChatFinishedUntilItWorksAgain) {
    add_session("chat", AgentKind::Claude, Finished);
    report("busy");
    report("idle");
    EXPECT_EQ(state(), Finished);
    report("busy");
    EXPECT_EQ(state(), Working);
}

// A session whose hooks have spoken is at work as they say, unless its file, first seen, says that
// it waits: a dialog in its own terminal, as its auto mode opens for a call that it could not
// check, comes through no hook, and the chat then waits there rather than works.
class HookedSessionFirstSeen
    : public Refresh,
      public testing::WithParamInterface<std::pair<const char*, SessionState>> {};

TEST_P(HookedSessionFirstSeen, IsInTheStateThatItsHooksOrItsDialogGive) {
    const auto& [status, expected] = GetParam();
    const test::HookedChat chat{core(), home.path()};
    chat.send("UserPromptSubmit", {{"prompt", "Push the tags"}});
    chat.tool_event("PreToolUse", "Bash", json::Object{{"command", "git push --tags"}});
    report(status);
    EXPECT_EQ(state(), expected);
    const auto waits_in = current_snapshot(core())->state.sessions.at(0).waits_in;
    EXPECT_EQ(waits_in,
              expected == NeedsYou ? std::optional<std::string>(terminal_wait) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Statuses, HookedSessionFirstSeen,
                         testing::Values(std::pair("busy", Working), std::pair("idle", Working),
                                         std::pair("waiting", NeedsYou)));

// The call that ran beside the one held at its dialog ends, and its hook says that the chat works.
TEST_F(Refresh, AChatWaitsAtItsDialogForAsLongAsItsFileSaysSo) {
    const test::HookedChat chat{core(), home.path()};
    chat.send("UserPromptSubmit", {{"prompt", "Push the tags"}});
    report("busy");
    report("waiting");
    EXPECT_EQ(state(), NeedsYou);
    chat.tool_event("PostToolUse", "Bash", json::Object{{"command", "git tag v2"}});
    EXPECT_EQ(state(), Working);
    refresh_sessions(core());
    EXPECT_EQ(state(), NeedsYou);
    report("busy");
    EXPECT_EQ(state(), Working);
}

TEST_F(Refresh, ASecondIdleProcessDoesNotEndTheTurnOfTheFirst) {
    home.write(config.claude_home / "sessions/other.json", R"({"sessionId":"chat","spare":true})");
    report("waiting");
    auto request = test::HookedChat{core(), home.path()}.request("Bash", json::Object{});
    refresh_sessions(core());
    EXPECT_TRUE(request.is_held());
    EXPECT_THAT(lock()->sessions->spare, IsEmpty());
    vanish();
    EXPECT_THAT(lock()->sessions->spare, ElementsAre("chat"));
}

// Two terminals run the chat, and a note waits for the next step of the one at work. Where that one
// rests now, its turn ended without the note; where it was killed, its session did, though the
// other, which rested all along, runs the chat still.
TEST_F(Refresh, ANoteForTheProcessAtWorkBesideAnotherSaysHowThatOneWent) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "it was killed" : "its turn ended");
        auto working = started({.program = "/bin/sleep", .arguments = {"30"}});
        auto resting = started({.program = "/bin/sleep", .arguments = {"30"}});
        const auto other = home.write(config.claude_home / "sessions/other.json",
                                      json::to_text(json::Object{{"sessionId", "chat"},
                                                                 {"cwd", "/srv/app"},
                                                                 {"status", "idle"},
                                                                 {"pid", resting.pid()}}));
        const test::HookedChat chat{core(), home.path()};
        chat.send("UserPromptSubmit", {{"prompt", "Go"}});
        chat.tool_event("PreToolUse", "Bash", json::Object{{"command", "make"}});
        report("busy", {{"pid", working.pid()}});
        must(sessions::send_note_by_hooks(lock(), "chat", "And the docs", SendMode::NextStep,
                                          wall_now()));

        if (killed) {
            working.terminate(0s);
            refresh_sessions(core());
        } else {
            report("idle", {{"pid", working.pid()}});
        }
        const auto reason = killed ? deck::session_gone_reason : deck::ended_turn_reason;
        EXPECT_THAT(chat.bodies_with("And the docs"), ElementsAre(HasSubstr(reason)));
        EXPECT_FALSE(is_active(state()));

        for (const Card& card : chat.cards()) store_remove_card(lock()->store, card.id);
        must(files::remove(other));
        vanish();
        chat.send("SessionEnd");
    }
}

TEST_F(Refresh, IgnoresTheFileThatPelkosOwnProcessLeftBehind) {
    lock()->sessions->own_processes[4'000'000'000] = "chat";
    report("busy", {{"pid", 4'000'000'000}});
    EXPECT_FALSE(record("chat"));
    vanish();
    EXPECT_THAT(lock()->sessions->own_processes, IsEmpty());
}

TEST_F(Refresh, IgnoresTheFilesOfAGoneProcessAndOfAnotherPelkosChild) {
    report("busy", {{"pid", 4'000'000'000}});
    EXPECT_FALSE(record("chat"));

    // A Pelko that ran before this one started it, and it still ends its turn.
    auto child = started(
        {.program = "/bin/sleep", .arguments = {"30"}, .environment = {{"PELKO_INTERNAL", "1"}}});
    report("busy", {{"pid", child.pid()}});
    EXPECT_FALSE(record("chat"));
}

TEST_F(Refresh, ASessionThatDiesWhileAskingIsLeftAtRest) {
    const test::HookedChat chat{core(), home.path()};
    report("waiting");
    auto request = chat.request("Bash", json::Object{{"command", "ls"}});
    core_set_pinned(core(), "chat", true);
    vanish();
    EXPECT_THAT(deck(), IsEmpty());
    EXPECT_EQ(state(), Idle);
}

// A note that the undo window held comes back with the truth: a session whose process went took
// nothing back, while one whose file tells that its turn ended did.
TEST_F(Refresh, ANoteHeldForASessionThatEndsSaysHowItEnded) {
    for (const bool process_went : {true, false}) {
        SCOPED_TRACE(process_went ? "its process went" : "its turn ended");
        const test::HookedChat chat{core(), home.path()};
        report("waiting");
        auto request = chat.request("Bash", json::Object{{"command", "ls"}});
        must(replies::core_answer(
            core(), {.card_id = chat.card().id, .action = "deny", .note = "Not there"}));
        process_went ? vanish() : report("idle");
        const auto reason = process_went ? deck::session_ended_reason : deck::withdrawn_reason;
        EXPECT_EQ(chat.card().body, fmt::format("{} What you wrote: “Not there”", reason));
        store_remove_card(lock()->store, chat.card().id);
        chat.send("SessionEnd");
    }
}

TEST_F(Refresh, GivesAReplyBackOnlyWhenItsTurnReallyPassedItBy) {
    wake_for_a_reply();
    report("idle");
    EXPECT_EQ(state(), Working);
    EXPECT_THAT(deck(), IsEmpty());

    report("busy");
    report("idle");
    EXPECT_THAT(deck().at(0).body.value(), HasSubstr("And then?"));
}

TEST_F(Refresh, GivesAReplyBackWhenTheSessionIsGone) {
    wake_for_a_reply();
    vanish();
    EXPECT_THAT(json::to_text(deck().at(0)),
                testing::AllOf(HasSubstr("And then?"), HasSubstr(deck::ended_turn_reason)));
}

// The agent took the reply that woke it and went on; then its session went without another hook. A
// later reply to its turn comes back at once instead of waiting for a hook that never comes.
TEST_F(Refresh, ALaterReplyToATurnWhoseSessionWentComesBack) {
    const test::HookedChat chat{core(), home.path()};
    wake_for_a_reply();
    const json::Object question{{"question", "What is your reply?"}};
    auto asked = chat.tool_event("PreToolUse", "AskUserQuestion",
                                 json::Object{{"questions", json::Array{question}}});
    sessions::settle_reply_hand_over(core(), asked.connection, true);
    ASSERT_THAT(json::to_text(asked.output()), HasSubstr("And then?"));
    // The card that the later reply answers keeps the chat.
    add_card(sample_card("c", CardKind::Finished, "chat"));
    vanish();

    EXPECT_FALSE(
        sessions::send_card_reply_by_hooks(lock(), "chat", "Tag it as well", wall_now(), nullptr));
    EXPECT_THAT(lock()->sessions->words.entries(), IsEmpty());
}

// A chat of a finished card that has ended, as Pelko started again takes it, takes a reply that
// resumes it. Once it runs again in its own terminal, found there by the sweep or resumed there,
// its card offers a reply only while a Stop hook waits to take it: one that no hook takes would
// only come back as out of reach.
enum class FoundBy { Sweep, SessionStart, ToolCall };

struct RunningAgain {
    const char* road;
    FoundBy found_by;
    bool hook_waits;
};

void PrintTo(const RunningAgain& running, std::ostream* out) {
    *out << running.road;
}

class ChatRunningAgain : public Refresh, public testing::WithParamInterface<RunningAgain> {};

TEST_P(ChatRunningAgain, OffersAReplyOnlyThroughAStopHookThatWaits) {
    const auto& [road, found_by, hook_waits] = GetParam();
    add_session("chat", AgentKind::Claude, Finished);
    {
        auto state = lock();
        auto& ended = *state->store.sessions.find("chat");
        ended.closed = ended.replyable = true;
        state->chats.last_messages["chat"] = "Shall I go on?";
        deck::post_turn_card(state, "chat", "Shall I go on?", std::nullopt, wall_now());
    }
    ASSERT_TRUE(deck().at(0).allow_note);
    const test::HookedChat chat{core(), home.path()};
    std::optional<test::HookRun> waiting;
    if (hook_waits) waiting = chat.end_turn("Shall I go on?");

    switch (found_by) {
        case FoundBy::Sweep:
            report("idle");
            break;
        case FoundBy::SessionStart:
            chat.send("SessionStart", {{"source", "resume"}});
            break;
        case FoundBy::ToolCall:
            chat.tool_event("PreToolUse", "Bash", json::Object{{"command", "ls"}});
            break;
    }
    EXPECT_FALSE(record("chat")->closed);
    ASSERT_EQ(deck().size(), 1u);
    EXPECT_EQ(deck().at(0).allow_note, hook_waits);
    EXPECT_EQ(deck().at(0).pelko_note,
              hook_waits ? std::nullopt : std::optional<std::string>(deck::unreachable_notice));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ChatRunningAgain,
    testing::Values(RunningAgain{"found by the sweep", FoundBy::Sweep, false},
                    RunningAgain{"found with its Stop hook", FoundBy::Sweep, true},
                    RunningAgain{"resumed in its terminal", FoundBy::SessionStart, false},
                    RunningAgain{"heard from by a call of its turn", FoundBy::ToolCall, false}));

// Reply comes back once the chat's next turn leaves a Stop hook waiting, and stays once it ends.
TEST_F(Refresh, AChatResumedInItsTerminalOffersAReplyAgainOnceItsStopHookWaitsAndOnceItEnds) {
    add_session("chat", AgentKind::Claude, Finished);
    {
        auto state = lock();
        auto& ended = *state->store.sessions.find("chat");
        ended.closed = ended.replyable = true;
    }
    const test::HookedChat chat{core(), home.path()};
    chat.send("SessionStart", {{"source", "resume"}});
    auto waiting = chat.end_turn("Shall I go on?");
    ASSERT_EQ(deck().size(), 1u);
    EXPECT_TRUE(deck().at(0).allow_note);
    EXPECT_EQ(deck().at(0).pelko_note, std::nullopt);

    chat.send("SessionEnd", {{"reason", "prompt_input_exit"}});
    ASSERT_EQ(deck().size(), 1u);
    EXPECT_TRUE(deck().at(0).allow_note);
    EXPECT_EQ(deck().at(0).pelko_note, std::nullopt);
}

TEST_F(Refresh, RebuildsTheChatOfAFinishedCardAndFindsItInTheDesktopApplication) {
    add_claude_chat("chat", "Hello");
    add_desktop_chat("chat");
    home.make_folder("Applications/Claude.app");
    add_card(sample_card("c", CardKind::Finished, "chat"));
    refresh_sessions(core());

    EXPECT_EQ(state(), Finished);
    EXPECT_TRUE(record("chat")->closed);
    EXPECT_EQ(lock()->sessions->agent_apps["chat"].target,
              "claude://code/continue?session=local_chat");
}

// The refresh follows the deck's finished cards from one run to the next: a card that became
// finished since the last run has its chat rebuilt and found in the desktop application.
TEST_F(Refresh, RebuildsTheChatOfACardThatFinishedSinceTheLastRun) {
    add_claude_chat("chat", "Hello");
    add_desktop_chat("chat");
    home.make_folder("Applications/Claude.app");
    add_card(sample_card("c", CardKind::Question, "chat"));
    refresh_sessions(core());
    EXPECT_FALSE(record("chat"));

    lock()->store.deck.find("c")->kind = CardKind::Finished;
    refresh_sessions(core());
    EXPECT_EQ(state(), Finished);
    EXPECT_EQ(lock()->sessions->agent_apps["chat"].target,
              "claude://code/continue?session=local_chat");
}

// A chat sought in the desktop application in vain is not sought again for a while, unless its
// cards went in between: one that comes back with a new card is sought at once.
TEST_F(Refresh, SeeksAChatInTheDesktopApplicationAgainOnceItsCardsWentAndCameBack) {
    add_claude_chat("chat", "Hello");
    home.make_folder("Applications/Claude.app");
    add_card(sample_card("c", CardKind::Finished, "chat"));
    refresh_sessions(core());
    add_desktop_chat("chat");
    refresh_sessions(core());
    EXPECT_THAT(lock()->sessions->agent_apps, IsEmpty());

    store_discard_card(lock()->store, "c");
    refresh_sessions(core());
    add_card(sample_card("d", CardKind::Finished, "chat"));
    refresh_sessions(core());
    EXPECT_EQ(lock()->sessions->agent_apps["chat"].target,
              "claude://code/continue?session=local_chat");
}

TEST_F(Refresh, ForgetsADesktopChatWhoseCopyOfTheApplicationHasQuit) {
    add_session("chat");
    lock()->sessions->agent_apps["chat"] = {"Claude", "pid:42", home / "profile"};
    lock()->sessions->desktop_running["chat"] = steady_now();
    refresh_sessions(core());
    EXPECT_THAT(lock()->sessions->agent_apps, ElementsAre(Key("chat")));
    clock.advance(30s);
    refresh_sessions(core());
    EXPECT_THAT(lock()->sessions->agent_apps, IsEmpty());
}

TEST_F(Refresh, HidesIdleChatsThatTheDesktopApplicationArchived) {
    refresh_sessions(core());
    add_session("resting");
    for (const auto* id : {"chat", "resting"}) archive_in_desktop(id);
    report("idle");
    EXPECT_THAT(shown(), IsEmpty());
    EXPECT_EQ(lock()->store.history_revision, 1);
    report("busy");
    EXPECT_THAT(shown(), ElementsAre("chat"));
}

TEST_F(Refresh, RunsInTheBackgroundOnRequest) {
    home.write(file, R"({"sessionId":"chat"})");
    request_session_refresh(core());
    EXPECT_TRUE(test::eventually([&] { return record("chat").has_value(); }));
}

TEST_F(Refresh, ForgetsOwnChatsThatCannotBeResumedOnceAnHour) {
    for (const auto* id : {"recent", "old", "old-but-pinned"}) add_claude_chat(id, id);
    add_codex_thread("thread", "Title", rollout::user("hi"));
    const PersistedOwnedOpts recent{.last_used = wall_now()},
        old{.last_used = wall_now() - days(31)};
    lock()->store.pins = {"old-but-pinned"};
    lock()->owned = {
        .claude = {{"recent", recent}, {"old", old}, {"old-but-pinned", old}, {"lost", recent}},
        .codex = {{"kept", recent}, {"lost-too", recent}},
        .codex_thread_ids = {{"kept", "thread"}, {"lost-too", "gone"}}};
    refresh_sessions(core());
    EXPECT_THAT(lock()->owned.claude, ElementsAre(Key("old-but-pinned"), Key("recent")));
    EXPECT_THAT(lock()->owned.codex, ElementsAre(Key("kept")));
    EXPECT_TRUE(test::eventually(
        [&] { return home.read(".pelko/codex-threads.json") == "{\n  \"kept\": \"thread\"\n}"; }));

    lock()->owned.claude["lost"] = recent;
    refresh_sessions(core());
    EXPECT_TRUE(lock()->owned.claude.contains("lost"));
    clock.advance(1h);
    refresh_sessions(core());
    EXPECT_FALSE(lock()->owned.claude.contains("lost"));
}

TEST(Hosts, ASessionOfTheDesktopApplicationIsAttributedToItsTopmostProcess) {
    const std::string folder = "/Users/a/Library/Application Support/Work";
    const std::vector<platform::ProcessRow> table = {
        {10, 1, "/Applications/Claude.app/Contents/MacOS/Claude"},
        {11, 10, "/Applications/Claude.app/Contents/Helpers/disclaimer"},
        {12, 11, folder + "/claude-code/2.1/claude.app/Contents/MacOS/launcher"},
        {13, 12, "/usr/bin/claude"},
        {20, 21, "/usr/bin/claude"},
        {21, 20, "/bin/sh"}};
    auto host = host_app_of(ancestry(table, 13)).value();
    EXPECT_EQ(host, (HostApp{"/Applications/Claude.app", 10, folder}));
    EXPECT_EQ(ancestry(table, 20).size(), 2);
    EXPECT_EQ(host_app_of(ancestry(table, 20)), std::nullopt);

    const claude_files::DesktopSession chat{"local_1"};
    const std::string link = "claude://code/continue?session=local_1";
    EXPECT_EQ(claude_app_entry(host, chat),
              (AgentAppEntry{"Claude", "pid:10 " + link, folder, "Open in Claude", 10}));
    EXPECT_EQ(claude_app_entry(host, {}),
              (AgentAppEntry{"Claude", "pid:10", folder, "Open Claude", 10}));
    host.folder = "/Users/a/Library/Application Support/Claude/";
    EXPECT_EQ(claude_app_entry(host, chat).target, link);
    EXPECT_EQ(claude_app_entry(host, {}).target, host.bundle);
}

TEST(Hosts, ACopyOfTheDesktopApplicationIsFoundByItsWholeDataFolder) {
    ClaudeDesktops desktops({{7, {"Claude", "--user-data-dir=/a/My Folder", "--other"}},
                             {8, {"Claude", "--user-data-dir", "/a/P/"}}});
    EXPECT_EQ(desktops.find_claude_desktop_pid("/a/My Folder"), 7);
    EXPECT_EQ(desktops.find_claude_desktop_pid("/a/My"), std::nullopt);
    EXPECT_EQ(desktops.claude_desktop_open_target({"local_1", "/a/P"})->target,
              "pid:8 claude://code/continue?session=local_1");
    EXPECT_EQ(desktops.claude_desktop_open_target({"local_1", "/a/P2"}), std::nullopt);
}

/// Every sample card was made at this time.
constexpr auto card_time = "2025-06-01T10:00:00.000Z";
constexpr auto just_after = "2025-06-01T10:00:00.001Z";

class MovedOn : public ChatsTest {
protected:
    void finish(const std::string& id, AgentKind agent = AgentKind::Claude) {
        add_session(id, agent, Finished);
        add_card(sample_card(id, CardKind::Finished, id));
    }
    std::vector<std::string> remaining() {
        detect_moved_on(core());
        return ids_of(deck());
    }
    /// Moves the file's time on, so that a change written within the same tick is seen.
    static void mark_changed(const Path& path) {
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 1s);
    }
    /// The user types in the chat's own window at `at`.
    void type_in_window(const std::string& at) {
        mark_changed(add_transcript("chat", ClaudeTranscript().at(at).prompt("Go on")));
    }
    /// A finished Codex chat "codex" whose notice stays through its next turns; gives its rollout.
    Path kept_codex_notice() {
        const auto rollout_path =
            add_codex_thread("codex", "Title", rollout::user("Go", card_time));
        finish("codex", AgentKind::Codex);
        lock()->cards.notices["codex"].keep_on_next_turn = true;
        return rollout_path;
    }
    /// Codex writes the prompt down in the rollout, dated `after_now` from now.
    void write_down(const Path& rollout_path, std::string_view prompt, Duration after_now) {
        home.append(rollout_path, rollout::user(prompt, rfc3339_ms(wall_now() + after_now)));
        mark_changed(rollout_path);
    }
    /// The chat's card, which takes a reply, answered with one that the undo window holds.
    void reply_on_card(const std::string& id = "chat") {
        {
            const auto state = lock();
            for (Card& card : state->store.deck.changing()) deck::make_reply_card(card);
        }
        must(replies::core_answer(core(),
                                  {.card_id = id, .action = "primary", .note = "Keep going"}));
    }
    /// The reply that the undo window held is on the deck's only card, overtaken by typing.
    /// A Codex prompt that Pelko gave the thread, as Codex writes it down after it.
    void give_codex_prompt(const Path& rollout_path, std::string_view noted,
                           std::string_view written, Duration after_now) {
        codex::note_prompt_given(lock(), "codex", std::string(noted));
        write_down(rollout_path, written, after_now);
    }
    /// A reply on the finished card of a Codex thread that began with `first`, held by the undo
    /// window past the prompt that Pelko gave the thread, `noted` as Pelko gave it.
    Path hold_reply_past_given_prompt(std::string_view first, std::string_view noted) {
        auto rollout_path = add_codex_thread("codex", "Title", rollout::user(first, card_time));
        finish("codex", AgentKind::Codex);
        reply_on_card("codex");
        give_codex_prompt(rollout_path, noted, "Try the other folder.", 1s);
        detect_moved_on(core());
        expect_reply_held("codex");
        return rollout_path;
    }
    void expect_reply_held(const std::string& id) {
        EXPECT_THAT(lock()->store.held, Optional(Field(&HeldAnswer::card, Field(&Card::id, id))));
    }
    void expect_overtaken_reply_given_back() {
        const auto state = lock();
        EXPECT_FALSE(state->store.held);
        ASSERT_EQ(state->store.deck.size(), 1);
        EXPECT_EQ(state->store.deck[0].body,
                  fmt::format("{} What you wrote: “Keep going”", deck::typed_instead_reason));
    }
};

TEST_F(MovedOn, TypingAfterACardWithdrawsIt) {
    ClaudeTranscript chat;
    add_transcript("claude",
                   chat.at(card_time).prompt("Go").at(just_after).result("c").reply("Done."));
    add_codex_thread("codex", "Title", rollout::user("Go on", just_after));
    finish("claude");
    finish("codex", AgentKind::Codex);
    finish("no-file");
    add_card(sample_card("question", CardKind::Question, "claude"));
    EXPECT_THAT(remaining(), ElementsAre("claude", "no-file", "question"));

    mark_changed(add_transcript("claude", chat.prompt("Go on")));
    EXPECT_THAT(remaining(), ElementsAre("no-file", "question"));
}

// A routine's report outlasts only a prompt that was not the user's; a notice that gives back what
// the user wrote outlasts any, until the user deals with it.
TEST_F(MovedOn, WhatIsMarkedToStayOutlastsAPromptThatWasNotTheUsers) {
    for (const auto* id : {"helper", "own", "report"}) {
        add_transcript(id, ClaudeTranscript().at(just_after).prompt("Go on"));
        finish(id);
    }
    add_codex_thread(
        "desktop", "Title",
        rollout::meta("desktop", "Codex Desktop") + rollout::user("Go on", just_after));
    finish("desktop", AgentKind::Codex);
    {
        auto state = lock();
        for (auto& card : state->store.deck.changing()) {
            if (card.id == "report") {
                card.routine = RoutineTag{"r", "Nightly"};
            } else {
                state->cards.notices[card.id].keep_on_next_turn = true;
            }
        }
        state->store.helpers["helper"].started_by = AgentKind::Codex;
    }
    EXPECT_THAT(remaining(), ElementsAre("helper", "own", "desktop"));
}

TEST_F(MovedOn, ArchivingInTheAgentsApplicationPutsTheChatToRest) {
    const auto archived_at = fmt::format("archived = 1, archived_at = {}",
                                         unix_seconds(*parse_rfc3339("2025-06-01T09:00:00Z")));
    add_codex_thread("codex", "Title", rollout::user("Go", "2025-06-01T09:00:00.900Z"),
                     archived_at);
    add_codex_thread("resumed", "Title", rollout::user("Go", "2025-06-01T09:00:01.100Z"),
                     archived_at);
    archive_in_desktop("claude");
    finish("claude");
    finish("codex", AgentKind::Codex);
    finish("resumed", AgentKind::Codex);

    EXPECT_THAT(remaining(), ElementsAre("resumed"));
    EXPECT_EQ(record("claude")->session.state, Idle);
    EXPECT_TRUE(record("claude")->dormant);
    EXPECT_FALSE(record("codex"));
}

// Each pass reads again only the cards that changed since the one before: a card that became
// finished, took a new turn's time or was skipped in between is examined as it is now.
TEST_F(MovedOn, ExaminesTheCardsAsTheyAreAfterChangesBetweenPasses) {
    for (const auto* id : {"asked", "again", "skipped"}) {
        add_transcript(id, ClaudeTranscript().at(card_time).prompt("Go"));
        add_session(id, AgentKind::Claude, Finished);
    }
    add_card(sample_card("asked", CardKind::Question, "asked"));
    add_card(sample_card("again", CardKind::Finished, "again"));
    add_card(sample_card("skipped", CardKind::Finished, "skipped"));
    EXPECT_THAT(remaining(), ElementsAre("asked", "again", "skipped"));

    for (const auto* id : {"asked", "again", "skipped"}) {
        mark_changed(add_transcript(id, ClaudeTranscript().at(just_after).prompt("Go on")));
    }
    {
        const auto state = lock();
        state->store.deck.find("asked")->kind = CardKind::Finished;
        // The chat ended another turn after the user typed, and its card came with it.
        state->store.deck.find("again")->created_at = "2025-06-01T10:00:01.000Z";
        auto skipped = *state->store.deck.find("skipped");
        store_discard_card(state->store, "skipped");
        state->store.skipped.push_back(std::move(skipped));
    }
    EXPECT_THAT(remaining(), ElementsAre("again"));
    EXPECT_THAT(lock()->store.skipped, IsEmpty());
}

// Of a chat's many cards, those that came before the typing go, and one that came after stays,
// whichever of them changed since the last pass.
TEST_F(MovedOn, OfAChatsManyCardsWithdrawsThoseThatTheTypingCameAfter) {
    add_transcript("chat", ClaudeTranscript().at(card_time).prompt("Go"));
    add_session("chat", AgentKind::Claude, Finished);
    for (const auto* id : {"first", "second", "third"}) {
        add_card(sample_card(id, CardKind::Finished, "chat"));
    }
    lock()->store.deck.back().created_at = "2025-06-01T10:00:02.000Z";
    EXPECT_THAT(remaining(), ElementsAre("first", "second", "third"));

    lock()->store.deck.find("second")->created_at = "2025-06-01T10:00:00.500Z";
    type_in_window("2025-06-01T10:00:01.000Z");
    EXPECT_THAT(remaining(), ElementsAre("third"));
}

// A restart forgets what the passes before it read: the first pass after it reads every card.
TEST_F(MovedOn, AfterARestartFindsTheTypingOfWhileItWasClosed) {
    add_transcript("chat", ClaudeTranscript().at(card_time).prompt("Go"));
    finish("chat");
    EXPECT_THAT(remaining(), ElementsAre("chat"));
    stop();
    type_in_window(just_after);
    EXPECT_THAT(remaining(), IsEmpty());
}

// Two passes at once, beside a refresh and hooks that take cards out and put them back with the
// same ids, move them to the skipped list and back and finish them anew, leave what the lists
// hold: the next pass finds just the chats typed in since.
TEST_F(MovedOn, PassesAtOnceBesideChangesOfTheDeckLeaveWhatTheNextPassFinds) {
    const std::vector<std::string> ids = {"a", "b", "c", "d", "e", "f"};
    for (const auto& id : ids) {
        add_transcript(id, ClaudeTranscript().at(card_time).prompt("Go"));
        finish(id);
    }
    std::atomic<bool> done = false;
    std::atomic<int> passes_made = 0;
    const auto sweep = [&](auto pass) {
        return std::thread([&, pass] {
            while (!done) {
                pass(core());
                ++passes_made;
            }
        });
    };
    std::thread passes[] = {sweep([](Core& core) { detect_moved_on(core); }),
                            sweep([](Core& core) { detect_moved_on(core); }),
                            sweep([](Core& core) { refresh_sessions(core); })};
    for (int round = 0; round < 200; ++round) {
        // Each change comes between passes, and some in the midst of one.
        for (const int made = passes_made; passes_made == made;) std::this_thread::yield();
        const auto state = lock();
        auto& store = state->store;
        const auto& id = ids[size_t(round) % ids.size()];
        auto* card = store.deck.find(id);
        if (!card) {
            const auto* skipped = store.skipped.find(id);
            if (!skipped) {
                ADD_FAILURE() << "card " << id << " went from both lists";
                break;
            }
            auto back = *skipped;
            std::ignore = store.skipped.take_if([&](const Card& each) { return each.id == id; });
            store.deck.push_back(std::move(back));
            continue;
        }
        auto taken = *card;
        store_discard_card(store, id);
        switch (round % 3) {
            case 0:
                store.deck.insert(store.deck.begin(), std::move(taken));
                break;
            case 1:
                store.skipped.push_back(std::move(taken));
                break;
            case 2:
                taken.kind = CardKind::Question;
                store.deck.push_back(std::move(taken));
                store.deck.back().kind = CardKind::Finished;
                break;
        }
    }
    done = true;
    for (auto& pass : passes) pass.join();
    const size_t skipped = lock()->store.skipped.size();
    EXPECT_THAT(ids_of(deck()), testing::SizeIs(ids.size() - skipped));

    for (const auto& id : {"b", "e"}) {
        mark_changed(add_transcript(id, ClaudeTranscript().at(just_after).prompt("Go on")));
    }
    detect_moved_on(core());
    auto left = ids_of(deck());
    std::ranges::copy(ids_of(lock()->store.skipped.cards()), std::back_inserter(left));
    EXPECT_THAT(left, testing::UnorderedElementsAre("a", "c", "d", "f"));
}

/// How the user moves on from a chat in its agent's own window, and why a reply held for it then
/// comes back.
struct MoveOn : test::Named {
    bool archives;
    std::string_view reason;
};

class HeldReplyOnMovedOn : public MovedOn, public testing::WithParamInterface<MoveOn> {
protected:
    void move_on() {
        if (GetParam().archives) return archive_in_desktop("chat");
        type_in_window(rfc3339_ms(wall_now() + 1s));
    }
};

// A reply that the undo window holds on a card whose chat moved on comes back, once, with why, and
// stays.
TEST_P(HeldReplyOnMovedOn, ComesBackOnceWithWhy) {
    add_transcript("chat", ClaudeTranscript().at(card_time).prompt("Go").reply("Done."));
    finish("chat");
    reply_on_card();
    move_on();
    // The notice stays at the passes after, archived chat or not.
    for (int pass = 0; pass < 2; ++pass) {
        detect_moved_on(core());
        replies::core_tick(core());
    }

    const auto state = lock();
    EXPECT_FALSE(state->store.held);
    EXPECT_TRUE(state->sessions->words.entries().empty());
    const auto& cards = state->store.deck;
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].session_id, "chat");
    EXPECT_EQ(cards[0].body, fmt::format("{} What you wrote: “Keep going”", GetParam().reason));
}

// So does a reply taken back, whose words stayed on the card as its draft.
TEST_P(HeldReplyOnMovedOn, ADraftComesBackOnceWithWhy) {
    add_transcript("chat", ClaudeTranscript().at(card_time).prompt("Go").reply("Done."));
    finish("chat");
    {
        const auto state = lock();
        for (Card& card : state->store.deck.changing()) deck::make_reply_card(card);
    }
    must(replies::core_answer(core(),
                              {.card_id = "chat", .action = "primary", .note = "Keep going"}));
    replies::core_undo(core());
    ASSERT_EQ(lock()->store.deck.at(0).draft, "Keep going");
    move_on();
    for (int pass = 0; pass < 2; ++pass) {
        detect_moved_on(core());
        replies::core_tick(core());
    }

    const auto state = lock();
    const auto& cards = state->store.deck;
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].session_id, "chat");
    EXPECT_EQ(cards[0].body, fmt::format("{} What you wrote: “Keep going”", GetParam().reason));
    EXPECT_FALSE(cards[0].draft);
}

INSTANTIATE_TEST_SUITE_P(Roads, HeldReplyOnMovedOn,
                         testing::Values(MoveOn{"TypedAfter", false, deck::typed_instead_reason},
                                         MoveOn{"Archived", true, sessions::moved_on_reason}),
                         test::by_name);

// A notice that stays through the chat's next turns takes a reply that only typing after the reply
// overtakes: what was typed before it is what the user replied after.
TEST_F(MovedOn, AReplyOnAKeptNoticeIsOvertakenOnlyByTypingAfterIt) {
    add_transcript("chat", ClaudeTranscript().at(card_time).prompt("Go").reply("Done."));
    finish("chat");
    lock()->cards.notices["chat"].keep_on_next_turn = true;
    type_in_window(just_after);
    EXPECT_THAT(remaining(), ElementsAre("chat"));

    reply_on_card();
    detect_moved_on(core());
    EXPECT_THAT(lock()->store.held, Optional(Field(&HeldAnswer::card, Field(&Card::id, "chat"))));

    type_in_window(rfc3339_ms(wall_now() + 1s));
    detect_moved_on(core());
    expect_overtaken_reply_given_back();
}

// A notice that gives back what the user wrote, put off, is still the user's to deal with: typing
// in the chat's own window while the undo window holds the put-off leaves it, words and all.
TEST_F(MovedOn, AKeptNoticePutOffOutlastsTypingAfterIt) {
    add_transcript("chat", ClaudeTranscript().at(card_time).prompt("Go").reply("Done."));
    finish("chat");
    lock()->cards.notices["chat"].keep_on_next_turn = true;
    must(replies::core_answer(core(),
                              {.card_id = "chat", .action = "skip", .return_at = wall_now() + 1h}));
    type_in_window(rfc3339_ms(wall_now() + 1s));
    detect_moved_on(core());
    const auto state = lock();
    EXPECT_THAT(cards_for_session(state->store, "chat"),
                ElementsAre(Pointee(Field(&Card::id, "chat"))));
}

// A reply on a card that typing had already moved on from, before a look found it, says so.
TEST_F(MovedOn, AReplyAfterTheTypingThatWithdrawsItsCardSaysThatTheChatMovedOn) {
    add_transcript("chat", ClaudeTranscript().at(card_time).prompt("Go").reply("Done."));
    finish("chat");
    type_in_window(just_after);
    reply_on_card();
    detect_moved_on(core());
    const auto state = lock();
    EXPECT_FALSE(state->store.held);
    ASSERT_EQ(state->store.deck.size(), 1);
    EXPECT_EQ(state->store.deck[0].body,
              fmt::format("{} What you wrote: “Keep going”", sessions::moved_on_reason));
}

// Codex asks its hooks about a prompt before it writes the prompt down, which may be after the user
// saw the chat at work and replied on its notice: that prompt came before the reply. The hook has
// the prompt as it was sent, with the space around it that the thread's reading leaves out.
TEST_F(MovedOn, AReplyOnACodexNoticeOutlastsThePromptThatItsHookToldOfBeforeIt) {
    const auto rollout_path = kept_codex_notice();
    const test::HookedChat chat{core(), "/srv/shop", "codex", "codex"};
    chat.send("UserPromptSubmit", {{"prompt", " Say hello\n"},
                                   {"turn_id", "t2"},
                                   {"transcript_path", rollout_path.native()}});
    reply_on_card("codex");
    write_down(rollout_path, " Say hello\n", 1s);
    detect_moved_on(core());
    expect_reply_held("codex");

    // The same words typed again after the reply overtake it.
    chat.send("UserPromptSubmit", {{"prompt", " Say hello\n"}, {"turn_id", "t3"}});
    write_down(rollout_path, " Say hello\n", 2s);
    detect_moved_on(core());
    expect_overtaken_reply_given_back();
}

// A prompt that its hook did not tell of before the reply overtakes it.
TEST_F(MovedOn, AReplyOnACodexNoticeIsOvertakenByAPromptThatItsHookDidNotTellOf) {
    const auto rollout_path = kept_codex_notice();
    const test::HookedChat chat{core(), "/srv/shop", "codex", "codex"};
    chat.send("UserPromptSubmit", {{"prompt", "Say hello"}, {"turn_id", "t2"}});
    reply_on_card("codex");
    write_down(rollout_path, "Say it again", 1s);
    detect_moved_on(core());
    expect_overtaken_reply_given_back();
}

// The user replies on the notice of a Codex chat, then on its finished card: Pelko gives the thread
// the first reply, which Codex writes down as a prompt after the second was given. That prompt is
// the user's own reply, not typing in Codex, and the second reply waits for the undo window.
TEST_F(MovedOn, AReplyOnACodexCardOutlastsThePromptOfAReplyThatPelkoGaveItsThread) {
    const auto rollout_path = hold_reply_past_given_prompt("Go", "Try the other folder.\n");

    // What the user types in Codex after the reply overtakes it, though Codex writes down a prompt
    // that Pelko gave it after that.
    write_down(rollout_path, "Say hello", 1s);
    give_codex_prompt(rollout_path, "Try the other folder.", "Try the other folder.", 2s);
    detect_moved_on(core());
    expect_overtaken_reply_given_back();
}

// The user writes to a Codex chat from its view, message after message, while its card of an
// earlier turn stays: each is a prompt that Pelko gave the thread, however many came after the
// card, and a reply on the card waits for the undo window.
TEST_F(MovedOn, ACodexCardOutlastsEveryPromptThatPelkoGaveItsThreadAfterIt) {
    const auto rollout_path = add_codex_thread("codex", "Title", rollout::user("Go", card_time));
    finish("codex", AgentKind::Codex);
    for (int sent = 1; sent <= 8; ++sent) {
        const auto message = fmt::format("Message {}", sent);
        give_codex_prompt(rollout_path, message, message, sent * 1s);
    }
    reply_on_card("codex");
    detect_moved_on(core());
    expect_reply_held("codex");
}

// A prompt that Pelko gave the thread stands for one prompt of those words: the user who types the
// very same words in Codex after it has typed, and that overtakes the reply; the same words that
// began the turn do not.
TEST_F(MovedOn, AReplyOnACodexCardIsOvertakenByTheWordsOfAGivenPromptTypedAgain) {
    const auto rollout_path =
        hold_reply_past_given_prompt("Try the other folder.", "Try the other folder.");

    write_down(rollout_path, "Try the other folder.", 2s);
    detect_moved_on(core());
    expect_overtaken_reply_given_back();
}

// A restart, in order or by a kill, leaves Pelko knowing the prompts that it gave a Codex thread,
// by what the state file keeps of them, which is none of their words: Codex writing one down after
// a card is still no typing in Codex, and a reply on the card goes.
TEST_F(MovedOn, APromptThatPelkoGaveACodexThreadIsNoTypingAfterARestart) {
    home.write_script("bin/codex", R"(printf '%s|' "$@" > part; mv part "queued-$3")");
    for (const std::string id : {"closed", "killed"}) {
        SCOPED_TRACE(id);
        const auto rollout_path = add_codex_thread(id, "Title", rollout::user("Go", card_time),
                                                   fmt::format("cwd = '{}'", home.path().native()));
        finish(id, AgentKind::Codex);
        codex::note_prompt_given(lock(), id, "Try the other folder.\n");
        publish_core_change(core(), lock());
        flush_persist_now(core());
        id == "killed" ? kill() : stop();
        EXPECT_THAT(home.read(config.state_file()), testing::Not(HasSubstr("other folder")));

        write_down(rollout_path, "Try the other folder.", 1s);
        detect_moved_on(core());
        reply_on_card(id);
        detect_moved_on(core());
        expect_reply_held(id);
        {
            auto state = lock();
            replies::settle_removed_cards(core(), state, take_held_card(state->store));
        }
        const Path queued = home / ("queued-" + id);
        ASSERT_TRUE(test::eventually(
            [&] { return files::exists(queued) && lock()->store.replies_in_flight.empty(); }));
        EXPECT_EQ(home.read(queued), fmt::format("queue|--thread|{}|--message|Keep going|", id));
        for (const auto& card : deck()) {
            EXPECT_THAT(card.body.value_or(""), testing::Not(HasSubstr("Keep going")));
        }
    }
}

// The user takes back a reply on the card of a chat that Pelko's Claude Code process runs, then
// sends the chat a message from Pelko, which Claude Code writes down as a prompt. That prompt is
// the user's own message, not typing in Claude Code: the card keeps the draft. What the user then
// types in Claude Code, though it reads as the message did, takes the card away and gives the draft
// back.
TEST_F(MovedOn, AClaudeChatsCardOutlastsTheMessageThatPelkoGaveItsProcess) {
    const test::OwnClaudeChat chat(*this, "chat");
    ClaudeTranscript transcript;
    add_transcript("chat", transcript.at(card_time).prompt("Go").reply("Done."));
    add_card(sample_card("chat", CardKind::Finished, "chat"));
    reply_on_card();
    replies::core_undo(core());
    must(replies::core_send_message(core(), "chat", "Try the other folder.", SendMode::NextStep));
    EXPECT_EQ(chat.read_one()["message"]["content"].string_or(), "Try the other folder.");

    mark_changed(add_transcript(
        "chat", transcript.at(rfc3339_ms(wall_now() + 1s)).prompt(" Try the other folder.\n")));
    detect_moved_on(core());
    {
        const auto state = lock();
        ASSERT_EQ(state->store.deck.size(), 1);
        EXPECT_EQ(state->store.deck[0].draft, "Keep going");
    }

    mark_changed(add_transcript(
        "chat", transcript.at(rfc3339_ms(wall_now() + 2s)).prompt("Try the other folder.")));
    detect_moved_on(core());
    const auto state = lock();
    ASSERT_EQ(state->store.deck.size(), 1);
    EXPECT_EQ(state->store.deck[0].body,
              fmt::format("{} What you wrote: “Keep going”", deck::typed_instead_reason));
}

// The user writes to a chat that Pelko's Claude Code process runs, message after message, while its
// card of an earlier turn stays: each is a message that Pelko gave the process, however many came
// after the card, and a reply on the card waits for the undo window.
TEST_F(MovedOn, AClaudeChatsCardOutlastsEveryMessageThatPelkoGaveItsProcessAfterIt) {
    const test::OwnClaudeChat chat(*this, "chat");
    ClaudeTranscript transcript;
    add_transcript("chat", transcript.at(card_time).prompt("Go").reply("Done."));
    add_card(sample_card("chat", CardKind::Finished, "chat"));
    for (int sent = 1; sent <= 8; ++sent) {
        const auto message = fmt::format("Message {}", sent);
        must(replies::core_send_message(core(), "chat", message, SendMode::NextStep));
        EXPECT_EQ(chat.read_one()["message"]["content"].string_or(), message);
        transcript.at(rfc3339_ms(wall_now() + sent * 1s)).prompt(message);
    }
    mark_changed(add_transcript("chat", transcript));
    reply_on_card();
    detect_moved_on(core());
    expect_reply_held("chat");
}

// Pelko is killed after its Claude Code process took the message and before Claude Code wrote it
// down: the next start still knows it for Pelko's, by the digest that the state file keeps of it,
// and the card keeps the draft. The message itself, whose delivery a restart cannot confirm, is
// given back on a card of its own.
TEST_F(MovedOn, AMessageThatPelkoGaveItsClaudeProcessIsNoTypingAfterARestart) {
    ClaudeTranscript transcript;
    {
        const test::OwnClaudeChat chat(*this, "chat");
        add_transcript("chat", transcript.at(card_time).prompt("Go").reply("Done."));
        add_card(sample_card("chat", CardKind::Finished, "chat"));
        reply_on_card();
        replies::core_undo(core());
        must(replies::core_send_message(core(), "chat", "Try the other folder.",
                                        SendMode::NextStep));
        EXPECT_EQ(chat.read_one()["message"]["content"].string_or(), "Try the other folder.");
        flush_persist_now(core());
        kill();
    }

    mark_changed(add_transcript(
        "chat", transcript.at(rfc3339_ms(wall_now() + 1s)).prompt("Try the other folder.")));
    detect_moved_on(core());
    const auto state = lock();
    const auto* card = find_card(state->store, "chat");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->draft, "Keep going");
    for (const auto& other : state->store.deck) {
        EXPECT_THAT(other.body.value_or(""), testing::Not(HasSubstr("Keep going")));
    }
}

// Pelko writes a message to its Claude Code process, which ends before it takes the message up, so
// the message comes back on a notice. The user replies on that notice, then types the very same
// words in Claude Code's terminal: Claude Code never had Pelko's, so that is typing, and it
// overtakes the reply.
TEST_F(MovedOn, WordsThatPelkosClaudeProcessGaveBackAreTypingWhenTypedAgain) {
    ClaudeTranscript transcript;
    add_transcript("chat", transcript.at(card_time).prompt("Go"));
    {
        const test::OwnClaudeChat chat(*this, "chat");
        must(replies::core_send_message(core(), "chat", "Try the other folder.",
                                        SendMode::NextStep));
        EXPECT_EQ(chat.read_one()["message"]["content"].string_or(), "Try the other folder.");
        chat.exits(1);
    }
    std::string notice;
    {
        const auto state = lock();
        ASSERT_EQ(state->store.deck.size(), 1);
        EXPECT_THAT(state->store.deck[0].body.value_or(""), HasSubstr("Try the other folder."));
        notice = state->store.deck[0].id;
    }
    reply_on_card(notice);
    mark_changed(add_transcript(
        "chat", transcript.at(rfc3339_ms(wall_now() + 1s)).prompt("Try the other folder.")));
    detect_moved_on(core());
    expect_overtaken_reply_given_back();
}

// The user allows a Codex call with a note, then replies on the chat's notice, which gives the
// allow to Codex: its hook hands the note on, and Codex writes it down after the reply was given.
// That note is the user's own word from Pelko, not typing in Codex, and the reply waits for the
// undo window.
TEST_F(MovedOn, AReplyOnACodexNoticeOutlastsANoteThatAHookHandedOnAfterIt) {
    const auto rollout_path = kept_codex_notice();
    reply_on_card("codex");
    home.append(rollout_path,
                rollout::hook_context("The user allowed this from Pelko and said: Only the tests",
                                      rfc3339_ms(wall_now() + 1s)));
    mark_changed(rollout_path);
    detect_moved_on(core());
    expect_reply_held("codex");

    write_down(rollout_path, "Say hello", 2s);
    detect_moved_on(core());
    expect_overtaken_reply_given_back();
}

// Claude Code dates a prompt typed while its agent works when it takes the prompt up, after the
// turn's card has come; its hook told of the prompt as it was typed, before the card.
class QueuedClaudePrompt : public MovedOn {
protected:
    /// The user types "Then tidy up" as the agent works on "Think it over"; the turn ends on its
    /// card, and then the transcript writes the prompt down.
    void SetUp() override {
        MovedOn::SetUp();
        path_ = add_transcript("chat", transcript_.at(card_time).prompt("Think it over"));
        chat.send("UserPromptSubmit", {{"prompt", "Think it over"}, {"prompt_id", "p1"}});
        clock_.advance(1s);
        chat.send("UserPromptSubmit", {{"prompt", " Then tidy up"}, {"prompt_id", "p1"}});
        clock_.advance(1s);
        chat.end_turn("Thought it over.");
        write_down("Then tidy up");
    }
    /// A second on, the transcript dates this prompt.
    void write_down(std::string_view prompt) {
        clock_.advance(1s);
        add_transcript("chat", transcript_.at(rfc3339_ms(wall_now())).prompt(prompt));
        mark_changed(path_);
    }

    test::TestClock clock_;
    ClaudeTranscript transcript_;
    Path path_;
    const test::HookedChat chat{core(), "/srv/app"};
};

// The card stays for a reply, which only what is typed after it overtakes.
TEST_F(QueuedClaudePrompt, TheCardOutlastsThePromptThatItsHookToldOfBeforeIt) {
    const auto card_id = chat.card().id;
    reply_on_card(card_id);
    detect_moved_on(core());
    EXPECT_THAT(lock()->store.held, Optional(Field(&HeldAnswer::card, Field(&Card::id, card_id))));

    // A prompt that its hook did not tell of overtakes it.
    write_down("Tidy up again");
    detect_moved_on(core());
    expect_overtaken_reply_given_back();
}

// The session may end while the agent works on that prompt, which still came before the card.
TEST_F(QueuedClaudePrompt, TheCardOutlastsThatPromptOnceItsSessionHasEnded) {
    detect_moved_on(core());
    chat.send("SessionEnd");
    detect_moved_on(core());
    EXPECT_THAT(deck(), ElementsAre(Field(&Card::title, "Thought it over.")));
}

TEST_F(MovedOn, AnEndedSessionLastsAsLongAsSomethingRefersToIt) {
    for (const auto* id : {"card", "pin", "driven", "sending", "open", "stale"}) add_session(id);
    const auto state = lock();
    for (auto& record : state->store.sessions) record.closed = record.id() != "open";
    state->store.skipped.push_back(sample_card("c", CardKind::Finished, "card"));
    state->store.pins = {"pin"};
    state->store.sessions.find("driven")->app_driven = true;
    state->store.replies_in_flight["sending"] = 1;
    state->sessions->hooks["stale"];
    state->sessions->hooks["unsent"].pending =
        sessions::PendingReply{sessions::wait_for_next_step(state, "unsent", "Words of the user")};

    EXPECT_TRUE(sessions::prune_stale_sessions(state));
    EXPECT_FALSE(state->store.sessions.contains("stale"));
    EXPECT_EQ(state->store.sessions.size(), 5);
    EXPECT_THAT(state->sessions->hooks, ElementsAre(Key("unsent")));
    EXPECT_FALSE(sessions::prune_stale_sessions(state));
}

// What is kept beside a card or a chat lasts while the card is anywhere the user can bring it back
// from: the deck, the skipped cards, the answer held for undoing, or an archive's undo.
TEST_F(MovedOn, WhatIsKeptBesideACardGoesWithTheCard) {
    const auto state = lock();
    state->store.deck.push_back(sample_card("listed", CardKind::Finished, "listed chat"));
    state->store.skipped.push_back(sample_card("skipped", CardKind::Finished, "skipped chat"));
    state->store.held = HeldAnswer{.card = sample_card("held", CardKind::Finished, "held chat")};
    state->store.archive_undo["archived chat"].card = {
        .card = sample_card("archived", CardKind::Finished, "archived chat")};
    for (const auto* id : {"listed", "skipped", "held", "archived", "gone"}) {
        state->cards.records[id] = CardRecord{};
    }
    for (const auto* chat : {"listed chat", "skipped chat", "held chat", "gone chat"}) {
        state->chats.last_messages[chat] = "Done.";
    }

    sessions::prune_stale_sessions(state);
    EXPECT_THAT(state->cards.records.values(),
                UnorderedElementsAre(Key("listed"), Key("skipped"), Key("held"), Key("archived")));
    EXPECT_THAT(state->chats.last_messages.values(),
                UnorderedElementsAre(Key("listed chat"), Key("skipped chat"), Key("held chat")));
}

}  // namespace
}  // namespace pelko::chats
