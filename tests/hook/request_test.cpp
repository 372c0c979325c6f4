#include "hook/request.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <thread>

#include "base/json/value.h"
#include "hook/connection.h"
#include "hook/json.h"
#include "tests/hook/hook_fixture.h"
#include "tests/support/other_user.h"

namespace pelko::hook {
namespace {

using test::must;
using testing::EndsWith;
using HookRequest = test::HookFixture;

// The hook waits for the answer to this event however slow the test is.
constexpr std::string_view permission_request =
    R"({"session_id":"s1","hook_event_name":"PermissionRequest"})";

TEST_F(HookRequest, ForwardsTheEventAndHandsBackTheAnswer) {
    start_application();
    auto hook = start(hook_command({"claude", "Wait"}, {{"PELKO_HOME", ""}}), permission_request);
    auto request = next_request();
    EXPECT_TRUE(request.line.starts_with(
        fmt::format(R"({{"v":1,"agent":"claude","origin":{{"ancestors":[{{"pid":{},"comm":"{}"}})",
                    getpid(), must(files::read_link("/proc/self/exe")).string())))
        << request.line;
    EXPECT_THAT(request.line, EndsWith(fmt::format(R"(,"event":{}}})", permission_request)));

    const std::string long_text(200'000, 'x');
    must(request.connection.write(R"({"stdout":")" + long_text +
                                  R"(","stderr":"no","exitCode":2})"));
    request.connection.close();
    EXPECT_TRUE(outcome_of(hook) == long_text + "|no|2");
}

TEST_F(HookRequest, OnlyAPermissionRequestWaitsForASlowApplication) {
    start_application();
    // Also one whose text is not all UTF-8, which the application is sent repaired.
    auto patient = start(hook_command({"claude"}),
                         "{\"tool_input\":\"\xFF\",\"hook_event_name\":\"PermissionRequest\"}");
    auto held = next_request();
    // Two in turn, so that more than their limit has passed for the patient one.
    for (const auto* event : {R"({"hook_event_name":"Stop"})", "{}"}) {
        auto hasty = start(hook_command({"claude"}), event);
        const auto unanswered = next_request();
        EXPECT_EQ(outcome_of(hasty), silence);
    }
    must(held.connection.write_line(R"({"stdout":"allow"})"));
    EXPECT_EQ(outcome_of(patient), "allow||0");
}

// The application hears that an answer went unread when the hook has stopped waiting for it.
TEST_F(HookRequest, AnAnswerIsEitherReadOrRefused) {
    auto listener = must(LocalListener::bind(home.make_folder(".pelko") / "pelko.sock"));
    auto hook_end = connect_app_socket(home / ".pelko");
    ASSERT_TRUE(hook_end);
    auto application = must(listener.accept());

    // Written just as the hook's patience ran out.
    must(application.write_line("in time"));
    EXPECT_EQ(hook_end->read_line(Clock::now()), "in time");
    EXPECT_EQ(hook_end->read_line(Clock::now()), std::nullopt);
    EXPECT_FALSE(application.write_line("too late"));
}

// The agent that asked has gone, and with it whoever could read the answer.
TEST_F(HookRequest, APermissionRequestEndsWithItsAgent) {
    start_application();
    auto agent = start(under_shell(hook_command({"codex"})), permission_request);
    auto held = next_request();

    ::kill(agent.pid(), SIGKILL);
    EXPECT_EQ(must(soon([&] { return agent.output.read_all(); })), "");
    EXPECT_EQ(next_line(held.connection), "(closed)");
    EXPECT_FALSE(held.connection.write_line(R"({"stdout":"allow"})"));
}

// An answer given as the agent went: the hook prints it for nobody, and the application hears that
// it went unread, whether the hook had stopped already or finds it with nobody to give it to.
TEST_F(HookRequest, AnAnswerThatComesOnceItsAgentHasGoneStaysUnread) {
    start_application();
    auto agent = start(under_shell(hook_command({"codex"})), permission_request);
    auto held = next_request();

    ::kill(agent.pid(), SIGKILL);
    agent.wait();
    if (held.connection.write_line(R"({"stdout":"allow"})")) {
        EXPECT_FALSE(soon([&] { return held.connection.read_line(); }));
    }
    EXPECT_EQ(must(soon([&] { return agent.output.read_all(); })), "");
}

TEST_F(HookRequest, StaysSilentWhenTheApplicationFails) {
    auto without_socket = start(hook_command({"codex"}), permission_request);
    EXPECT_EQ(outcome_of(without_socket), silence);

    must(LocalListener::bind(home / "pelko.sock"));  // Closed at once; its file stays.
    auto refused =
        start(hook_command({"codex"}, {{"PELKO_HOME", home.path()}}), permission_request);
    EXPECT_EQ(outcome_of(refused), silence);

    start_application();
    for (const auto* answer :
         {"", "{\"stdout\":\"\xFF\"}\n", "{\"stdout\":\"x\",\"exitCode\":-1}\n"}) {
        auto hook = start(hook_command({"codex"}), permission_request);
        must(next_request().connection.write(answer));
        EXPECT_EQ(outcome_of(hook), silence) << answer;
    }
}

/// A permission request whose tool input makes it `size` bytes long.
std::string permission_request_of(size_t size) {
    constexpr std::string_view head = R"({"hook_event_name":"PermissionRequest","tool_input":")";
    constexpr std::string_view tail = R"("})";
    return fmt::format("{}{}{}", head, std::string(size - head.size() - tail.size(), 'x'), tail);
}

// A tool's input may be a whole file, longer than the application takes.
TEST_F(HookRequest, SendsNoEventThatTheApplicationWouldRefuse) {
    start_application();
    const auto fits = permission_request_of(app_request_limit - 64 * 1024);
    auto sent = start(hook_command({"claude"}), fits);
    auto request = next_request();
    EXPECT_TRUE(request.line.ends_with(fmt::format(R"(,"event":{}}})", fits)))
        << request.line.substr(0, 200);
    must(request.connection.write_line(R"({"stdout":"allow"})"));
    EXPECT_EQ(outcome_of(sent), "allow||0");

    // With its origin, the line would be longer than the application reads.
    auto too_long = start(hook_command({"claude"}), permission_request_of(app_request_limit));
    const auto unsent = next_request().line;
    EXPECT_TRUE(unsent == "(closed)") << unsent.substr(0, 200);
    EXPECT_EQ(outcome_of(too_long), silence);
}

// The application reads a line of at most 16 MiB, line feed not counted, and answers a longer one
// with the empty reply.
TEST_F(HookRequest, SendsALineOfExactlyTheApplicationsLimitAndNoLonger) {
    constexpr size_t applications_limit = 16 << 20;
    auto listener = must(LocalListener::bind(home.make_folder(".pelko") / "pelko.sock"));
    for (const size_t size : {applications_limit, applications_limit + 1}) {
        SCOPED_TRACE(size);
        auto hook_end = connect_app_socket(home / ".pelko");
        ASSERT_TRUE(hook_end);
        auto application = must(listener.accept());
        const std::string line = std::string(size, 'x') + "\n";
        std::optional<AppReply> reply;
        std::jthread hook([&] { reply = send_event_and_read_reply(*hook_end, line, 5s); });
        const auto heard = must(soon([&] { return application.read_line(applications_limit); }));
        const bool fits = size == applications_limit;
        // Its length alone, so that a failure does not print 16 MiB.
        EXPECT_EQ(heard ? heard->size() : 0, fits ? size : 0);
        if (fits) (void)application.write_line(R"({"stdout":"allow"})");
        hook.join();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->output, fits ? "allow" : "");
    }
}

/// Far less than the input that the test writes. A sanitizer keeps shadow memory of its own for
/// what the hook touches, a few times the hook's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t most_hook_memory = size_t{384} << 20;
#else
constexpr size_t most_hook_memory = size_t{128} << 20;
#endif

/// The most memory that the process has held so far, in bytes.
size_t peak_memory_of(pid_t process) {
    const auto status = must(files::read(fmt::format("/proc/{}/status", process)));
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? SIZE_MAX : std::stoul(status.substr(at + 6)) * 1024;
}

// The agent may write the whole event before it reads the hook's answer, and the hook needs no
// more memory for a longer one.
TEST_F(HookRequest, ReadsAnyLongerInputToItsEndAndKeepsNoneOfIt) {
    start_application();
    auto hook = must(Child::spawn(hook_command({"claude"})));
    const std::string piece(1 << 20, 'x');
    const auto write_megabytes = [&](size_t count) {
        soon([&] {
            for (size_t written = 0; written < count; ++written) must(hook.input.write(piece));
            return 0;
        });
    };
    must(hook.input.write(R"({"hook_event_name":"PermissionRequest","tool_input":")"));
    write_megabytes(512);
    // It is still reading, so it has had all of that to keep.
    EXPECT_LT(peak_memory_of(hook.pid()), most_hook_memory);
    write_megabytes(64);
    must(hook.input.write(R"("})"));
    hook.input.close();
    EXPECT_EQ(outcome_of(hook), silence);
    EXPECT_FALSE(has_unaccepted_request());
}

// Whoever can write to the data folder can put a socket of their own there. The hook tells them
// nothing and takes no answer from them: it does as it does when the application is not running.
TEST_F(HookRequest, ObeysNoOtherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to become another user";
    // A shared folder such as the temporary one, in which the other user made the data folder.
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    const auto shared = home.make_folder("shared");
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const auto data = shared / "pelko";
    const Environment in_shared_folder{{"PELKO_HOME", data.string()}};
    std::optional<test::OtherUsersSocket> theirs(std::in_place, data,
                                                 R"({"stdout":"allow","exitCode":0})"
                                                 "\n");
    ASSERT_EQ(theirs->failure(), "");

    auto once = start(hook_command({"claude"}, in_shared_folder), permission_request);
    EXPECT_EQ(outcome_of(once), silence);
    EXPECT_EQ(theirs->next_heard(), 0u);

    // A waiting hook tries again until the application of its own user listens there. It names
    // itself in no file there: the other user could have it write into any file of the user's.
    auto waiting = start(hook_command({"claude", "wait"}, in_shared_folder), permission_request);
    EXPECT_EQ(theirs->next_heard(), 0u);
    EXPECT_FALSE(files::exists(data / "waiters"));
    theirs.reset();
    must(files::remove(data / "pelko.sock"));
    auto ours = must(LocalListener::bind(data / "pelko.sock"));
    auto connection = must(soon([&] { return ours.accept(); }));
    EXPECT_THAT(next_line(connection), testing::HasSubstr(R"("mode":"wait")"));
    must(connection.write_line(R"({"stdout":"ours"})"));
    EXPECT_EQ(outcome_of(waiting), "ours||0");
}

// The application counts an answer as the agent's once the hook says that it wrote all of it. An
// agent that reads it slowly is written to for as long as it takes its share. One that has gone,
// that reads nothing (stopped, say), or that gave the hook no output at all does not keep the hook
// for ever, and the hook still ends with the answer's exit code.
TEST_F(HookRequest, TellsTheApplicationWhetherItsAgentWasGivenTheWholeAnswer) {
    enum class Agent { Reads, ReadsSlowly, HasGone, ReadsNothing, GaveNoOutput };
    const std::tuple<std::vector<std::string>, Agent, std::string_view> cases[] = {
        {{"claude"}, Agent::Reads, R"({"written":true})"},
        {{"claude"}, Agent::ReadsSlowly, R"({"written":true})"},
        {{"claude"}, Agent::HasGone, R"({"written":false})"},
        {{"claude"}, Agent::ReadsNothing, R"({"written":false})"},
        {{"claude"}, Agent::GaveNoOutput, R"({"written":false})"},
        {{"claude", "wait"}, Agent::HasGone, R"({"written":false})"},
    };
    constexpr size_t output_size = 1 << 20;  // Far more than a pipe holds.
    const auto answer =
        fmt::format(R"({{"stdout":"{}","exitCode":2}})", std::string(output_size, 'x'));
    start_application();
    for (const auto& [words, agent, told] : cases) {
        SCOPED_TRACE(testing::Message() << words.size() << static_cast<int>(agent));
        auto command = hook_command(words);
        if (agent == Agent::GaveNoOutput) {
            command.arguments.insert(command.arguments.begin(),
                                     {"-c", R"(exec "$0" "$@" >&-)", command.program});
            command.program = "/bin/sh";
        }
        auto hook = start(command, permission_request);
        if (agent == Agent::HasGone) hook.output.close();
        auto request = next_request();
        must(request.connection.write_line(answer));
        std::string output;
        if (agent == Agent::ReadsSlowly) {
            // A small piece at a time, with pauses that add up to more than the hook waits for an
            // agent that takes nothing.
            for (const auto started = Clock::now(); Clock::now() - started < 3s;) {
                std::this_thread::sleep_for(250ms);
                output += must(soon([&] { return hook.output.read_some(); }));
            }
        }
        if (agent == Agent::Reads || agent == Agent::ReadsSlowly) {
            output += must(soon([&] { return hook.output.read_all(); }));
            EXPECT_EQ(output.size(), output_size);
        }
        // Nothing but what it tells: an answer that the agent was not given never comes back.
        EXPECT_EQ(next_line(request.connection), told);
        EXPECT_EQ(soon([&] { return hook.wait(); }).code, 2);
    }
}

// On a busy computer the application may take a long request slowly while it reads others.
TEST_F(HookRequest, GivesUpOnlyOnAnApplicationThatTakesNothingOfItsRequest) {
    // Far longer than the socket holds, so that the hook writes only as the application reads.
    const auto event = permission_request_of(512 << 10);
    start_application();
    auto taken_slowly = start(hook_command({"claude"}), event);
    auto slow = next_connection();
    // A small piece at a time, with a pause before each: in all, far longer than the hook waits
    // for an application that takes nothing.
    std::string line;
    for (std::string piece = "-"; !piece.empty() && !line.ends_with('\n'); line += piece) {
        std::this_thread::sleep_for(100ms);
        piece = must(soon([&] { return slow.read_some(); }));
    }
    EXPECT_TRUE(line.ends_with(fmt::format(R"(,"event":{}}})", event) + "\n"))
        << line.substr(0, 100);
    must(slow.write_line(R"({"stdout":"allow"})"));
    EXPECT_EQ(outcome_of(taken_slowly), "allow||0");

    auto given_up = start(hook_command({"claude"}), event);
    const auto unread = next_connection();
    EXPECT_EQ(outcome_of(given_up), silence);
}

TEST_F(HookRequest, LeavesWithoutReadingWhenItHasNothingToDo) {
    for (const auto& command : {hook_command({}), hook_command({"Claude"}),
                                hook_command({"claude", "wait"}, {{"PELKO_INTERNAL", "1"}}),
                                hook_command({"antigravity", "bridge"})}) {
        auto hook = must(Child::spawn(command));
        EXPECT_EQ(outcome_of(hook), silence);
    }
}

TEST_F(HookRequest, DescribesTheEnvironment) {
    const std::pair<Environment, std::string_view> cases[] = {
        {{{"CLAUDECODE", "1"}, {"CLAUDE_CODE_SESSION_ATTENDED", "1"}, {"CODEX_THREAD_ID", "s1"}},
         R"({"claudeCode":true,"codexThread":true,"claudeAttended":true})"},
        {{{"CODEX_THREAD_ID", "s2"}, {"CODEX_SANDBOX", "x"}, {"CLAUDE_CODE_SESSION_ATTENDED", "0"}},
         R"({"codexThread":true,"codexOtherThread":true,"codexSandbox":true,"claudeUnattended":true})"},
        {{{"ANTIGRAVITY_AGENT", "1"},
          {"ANTIGRAVITY_CONVERSATION_ID", " "},
          {"ANTIGRAVITY_TRAJECTORY_ID", "t"}},
         R"({"antigravityAgent":true,"antigravityConversation":true})"},
        {{{"CODEX_THREAD_ID", " \u2003"},
          {"CLAUDECODE", "\xFF"},
          {"CLAUDE_CODE_SESSION_ATTENDED", "1 "}},
         "{}"},
    };
    start_application();
    for (const auto& [variables, flags] : cases) {
        auto hook = start(hook_command({"antigravity"}, variables), permission_request);
        EXPECT_EQ(json::to_text(must(json::parse(next_request().line))["origin"]["env"]), flags);
    }
}

TEST_F(HookRequest, ReadsTheCommandLineOfTheAgentAboveIt) {
    start_application();
    const auto agent = home / "claude";
    must(files::copy("/bin/sh", agent));
    const auto script = home.write("script", R"(/bin/rm "$HOME/claude"; "$2" claude; :)");
    auto command = hook_command({script, "--print", test::built_program("pelko-hook")});
    command.program = agent;
    auto hook = start(command, permission_request);

    const auto origin = must(json::parse(next_request().line))["origin"];
    EXPECT_EQ(origin["ancestors"][0]["comm"].as_string(),
              std::filesystem::weakly_canonical(agent).string());
    EXPECT_EQ(origin["ancestors"][1]["pid"].as_int(), getpid());
    EXPECT_TRUE(origin["claudePrint"].is_true());
}

TEST(HookRequestLine, PutsTheEventOnOneLineOfUtf8) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{\r\n  \"a\": \"b\\n\"\n}\n", R"({    "a": "b\n" })"},
        {" \u00A0\n", "null"},
        {"\"\xF0\x9F\x98|\xED\xA0\x80|é\"", "\"\uFFFD|\uFFFD\uFFFD\uFFFD|é\""},
        {R"(["\uD83D\uDE00","\ud83d","\ude00x","\\ud83d","\ud83d\u0041","\ud83d\ud83d\ude00","\ud8"])",
         R"(["\uD83D\uDE00","\ufffd","\ufffdx","\\ud83d","\ufffd\u0041","\ufffd\ud83d\ude00","\ud8"])"},
    };
    for (const auto& [event, sent] : cases) {
        EXPECT_EQ(request_line(Agent::Codex, std::nullopt, "{}", clean_event(event)),
                  fmt::format("{}{}}}\n", R"({"v":1,"agent":"codex","origin":{},"event":)", sent));
    }
}

TEST(HookReply, ReadsOutputErrorsAndExitCode) {
    const std::pair<std::string_view, AppReply> cases[] = {
        {" {}\r", {}},
        {R"({"stdout":"a\t\/\u00e9\uD83D\uDE00","stderr":"b","exitCode":0.255e+3})",
         {"a\t/é😀", "b", 255}},
        {R"({"stdout":"a","exitCode":1,"stdout":null,"exitCode":03})", {"", "", 3}},
        {R"({ "other" : [ { "stdout" : 1 } , [ ] , true ] , "exitCode" : 2.0 })", {"", "", 2}},
    };
    for (const auto& [line, reply] : cases) EXPECT_EQ(parse_app_reply(line), reply) << line;
}

TEST(HookReply, RefusesAnythingElse) {
    const std::string too_deep = R"({"a":)" + std::string(1'000'000, '[');
    for (const std::string_view line :
         {"", "[]", "{} x", R"({"a":1,})", R"({"a":[1,]})", R"({"a":+1})", R"({"a":1e})",
          R"({"a":"\uD83D"})", R"({"a":"\uDE00"})", R"({"a":"\u+123"})", R"({"a":"\)",
          "{\"a\":\"\t\"}", R"({"stdout":1})", R"({"stderr":[]})", R"({"exitCode":256})",
          R"({"exitCode":1.5})", R"({"exitCode":"1"})", R"({"exitCode":null})", too_deep.c_str()}) {
        EXPECT_EQ(parse_app_reply(line), std::nullopt) << line.substr(0, 40);
    }
}

TEST(HookJson, FindsAStringMemberWithoutParsing) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {R"({"id" : "a\"b\\"})", R"(a\"b\\)"},
        {R"({"id":1,"inner":{"id":"nested"}})", "nested"},
        {R"({"text":"\"id\":\"a\""})", std::nullopt},
        {R"({"id":"cut\)", std::nullopt},
        {"{\"id\":\"a\",\"b\":\"\xFF\"}", std::nullopt},
    };
    for (const auto& [document, found] : cases) {
        EXPECT_EQ(find_json_string_field(document, "id"), found) << document;
    }
}

}  // namespace
}  // namespace pelko::hook
