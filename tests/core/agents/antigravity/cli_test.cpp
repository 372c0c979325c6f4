// What a sound tool will not do on demand: a shell script plays the other side, line by line.

#include <thread>

#include "base/distribution.h"
#include "base/text.h"
#include "core/agents/antigravity/chats.h"
#include "core/agents/antigravity/cli/catalog.h"
#include "core/agents/antigravity/cli/chats.h"
#include "core/agents/antigravity/cli/history.h"
#include "core/agents/antigravity/cli/lifetime.h"
#include "core/agents/antigravity/cli/requests.h"
#include "core/agents/antigravity/state.h"
#include "core/chats/archive.h"
#include "core/chats/new_chat.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/replies/answers.h"
#include "core/replies/follow_ups.h"
#include "core/replies/remote_cards.h"
#include "core/replies/send.h"
#include "core/replies/stop.h"
#include "core/sessions/state.h"
#include "core/state/persisted.h"
#include "tests/core/agents/antigravity/fixture.h"
#include "tests/support/sample_cards.h"

namespace pelko::antigravity {
namespace {

using namespace ::testing;
using test::error_of;
using test::eventually;
using test::must;

const std::string chat = "agy-cli-s1";
constexpr auto undelivered = "Your reply did not reach it.";

const std::string greeting =
    R"(hear; result 1 '{"protocolVersion":1,"agentCapabilities":{"loadSession":true}}';)";
/// Up to and including the prompt, whose id is 3.
const std::string opening =
    greeting + R"(hear; result 2 '{"sessionId":"s1","modes":{"currentModeId":"default"}}'; hear;)";

class AntigravityCli : public AntigravityCore {
protected:
    AntigravityCli() { test.start(); }

    void install(std::string_view conversation,
                 std::string_view checks = "echo --status --no-browser") {
        test.home.write("heard", "");
        test.home.write("conversation", conversation);
        test.home.write_script("bin/agy", fmt::format(R"sh(
            [ "$*" = acp ] || {{ echo "$*" >> "$HOME/checks"; {}; exit; }}
            echo $$ > "$HOME/pid"
            hear() {{ read -r line || exit; printf '%s\n' "$line" >> "$HOME/heard"; }}
            say() {{ printf '{{"jsonrpc":"2.0",%s}}\n' "$1"; }}
            result() {{ say "\"id\":$1,\"result\":$2"; }}
            update() {{ say "\"method\":\"session/update\",\"params\":{{\"sessionId\":\"s1\",\"update\":$1}}"; }}
            . "$HOME/conversation")sh",
                                                      checks));
    }

    Result<std::string> start(agents::Choice choice = {}) {
        return chats::core_new_agent(
            test, {.agent = AgentKind::Antigravity, .prompt = "Go", .choice = choice});
    }

    void await_heard(std::string_view text) {
        ASSERT_TRUE(eventually([&] { return test.home.read("heard").contains(text); })) << text;
    }

    /// Lets time pass, as much as it takes.
    void await_rest() {
        ASSERT_TRUE(eventually([&] {
            clock.advance(20ms);
            return !find_cli_session(test.lock(), chat);
        }));
    }

    void finish_a_first_turn() {
        install(opening + R"(result 3 '{"stopReason":"end_turn"}')");
        must(start());
        card("Antigravity finished without a message.");
    }

    bool is_tool_alive() const { return is_process_alive(std::stoi(test.home.read("pid"))); }
};

TEST_F(AntigravityCli, TheProbeTellsWhatIsWrongAndIsRemembered) {
    EXPECT_EQ(probe_agy_cli(test), AgyProbeStatus::Missing);
    const std::pair<const char*, AgyProbeStatus> cases[] = {
        {"false", AgyProbeStatus::Incompatible},
        {"echo --status", AgyProbeStatus::Incompatible},
        {"echo --status >&2; echo --no-browser; [ $2 = --help ]", AgyProbeStatus::SignedOut},
        {"echo --status --no-browser", AgyProbeStatus::Ready},
    };
    for (const auto& [checks, status] : cases) {
        install("", checks);
        EXPECT_EQ(recheck_agy_cli(test), status) << checks;
    }
    install("", "false");
    EXPECT_EQ(probe_agy_cli(test), AgyProbeStatus::Ready);
    clock.advance(30s);
    EXPECT_THAT(error_of(start()), StartsWith("Update Antigravity CLI"));
}

TEST_F(AntigravityCli, KeepsTheOptionsOfItsLastSessionWhileItIsReady) {
    const AgentOptions offered{.default_model = "m", .default_permission = "p"};
    test.lock()->antigravity->cli.options = offered;
    install("");
    EXPECT_EQ(recheck_agy_cli(test), AgyProbeStatus::Ready);
    EXPECT_EQ(test.lock()->antigravity->cli.options, offered);
    install("", "false");
    EXPECT_EQ(recheck_agy_cli(test), AgyProbeStatus::Incompatible);
    EXPECT_EQ(test.lock()->antigravity->cli.options, std::nullopt);
}

TEST_F(AntigravityCli, IsSoughtOnThePathUnlessItIsNamed) {
    CoreConfig config = test.config;
    const Path on_path = test.home.write_script("path/agy", "");
    const Path fallback = test.home.write_script(".local/bin/agy", "");
    const auto search_path = fmt::format("::relative:{}", on_path.parent_path());
    config.agy_bin = on_path.parent_path();
    EXPECT_EQ(find_agy_binary(config, search_path), std::nullopt);
    config.agy_bin.reset();
    EXPECT_EQ(find_agy_binary(config, search_path), on_path);
    EXPECT_EQ(find_agy_binary(config, ""), fallback);

    // As a shell would run it, however new the other copies say they are.
    const Path newer = test.home.write_script("newer/agy", "echo agy 1.10.0");
    test.home.write_script(".local/bin/agy", "echo agy 1.11.0");
    test.home.write_script("path/agy", "echo agy 1.9.0");
    EXPECT_EQ(
        find_agy_binary(config, fmt::format("{}:{}", on_path.parent_path(), newer.parent_path())),
        on_path);
}

TEST_F(AntigravityCore, AReadyToolIsStartedOnlyForItsChecksAndOnceIn30Seconds) {
    test.config.agy_bin.reset();
    // Each copy notes what it is asked, wherever its HOME is; the second, where the installer puts
    // it, must not be asked anything.
    const Path asked = test.home.write("checks", "");
    const auto noting = fmt::format(R"(echo "$*" >> '{}'; echo --status --no-browser)", asked);
    test.home.write_script("bin/agy", noting);
    test.home.write_script(".local/bin/agy", noting);
    const std::string one_probe = "acp --help\nlogin --help\nlogin --status\n";
    EXPECT_EQ(probe_agy_cli(test), AgyProbeStatus::Ready);
    clock.advance(29s);
    EXPECT_EQ(probe_agy_cli(test), AgyProbeStatus::Ready);
    EXPECT_EQ(test.home.read("checks"), one_probe);
    clock.advance(1s);
    EXPECT_EQ(probe_agy_cli(test), AgyProbeStatus::Ready);
    EXPECT_EQ(test.home.read("checks"), one_probe + one_probe);
}

TEST_F(AntigravityCli, WritesEachRequestWithItsMethodBeforeItsId) {
    finish_a_first_turn();
    const auto written = test.home.read("heard");
    const auto heard = text::lines(written);
    const std::string_view methods[] = {"initialize", "session/new", "session/prompt"};
    ASSERT_EQ(heard.size(), std::size(methods));
    for (size_t index = 0; index < heard.size(); ++index) {
        EXPECT_THAT(heard[index],
                    StartsWith(fmt::format(R"({{"jsonrpc":"2.0","method":"{}","id":{},"params":{{)",
                                           methods[index], index + 1)));
    }
}

TEST_F(AntigravityCli, AStartThatGoesWrongSendsNoPrompt) {
    const std::string modes =
        R"({"sessionId":"s1","configOptions":[{"id":"mode","currentValue":"auto","options":[{"value":"default"}]}]})";
    const std::pair<std::string, std::string> cases[] = {
        {"hear", "Antigravity CLI disconnected."},
        {"hear; echo '{}'; hear", "Antigravity CLI sent an invalid ACP response."},
        {R"(hear; result '"1"' '{"protocolVersion":1}'; result 1 '{"protocolVersion":2}'; hear)",
         "Update Antigravity CLI with"},
        {R"(hear; say '"id":1,"result":{},"error":{"code":-32000}'; hear)",
         "Sign in on this computer"},
        {greeting + R"(hear; result 2 '{"sessionId":"../x"}'; hear)",
         "Antigravity CLI sent an invalid"},
        {greeting + R"(hear; result 2 '{"sessionId":"s1","modes":{"currentModeId":"auto"}}'; hear)",
         "Antigravity CLI could not verify the default permission mode."},
        {greeting + fmt::format("hear; result 2 '{0}'; hear; result 3 '{0}'; hear", modes),
         "Antigravity CLI didn't confirm the requested mode. No prompt was sent."},
    };
    for (const auto& [conversation, error] : cases) {
        install(conversation);
        EXPECT_THAT(error_of(start()), StartsWith(error));
        EXPECT_THAT(test.home.read("heard"), Not(HasSubstr("session/prompt")));
    }
    install(opening);
    EXPECT_EQ(error_of(start({.effort = Effort::High})),
              "That thought_level is unavailable in this Antigravity CLI session.");
    EXPECT_EQ(error_of(start({.permission = "Plan"})),
              "Choose an available Antigravity CLI permission mode.");
    EXPECT_THAT(error_of(start({.model = "agy-cli:default", .permission = "inherit"})),
                StartsWith("This uses Antigravity desktop"));
    EXPECT_TRUE(test.lock()->store.sessions.empty());
}

TEST_F(AntigravityCli, AHungStartIsGivenUp) {
    install("hear; exec sleep 600");
    TaskGroup waiting;
    waiting.spawn_blocking("time", [&] {
        await_heard("initialize");
        clock.advance(22s);
    });
    EXPECT_THAT(error_of(start()), StartsWith("Antigravity CLI didn't start in time."));
    EXPECT_TRUE(eventually([&] { return !is_tool_alive(); }));
}

TEST_F(AntigravityCli, AToolThatDiesLosesNoText) {
    install(opening + "hear");
    must(start());
    must(replies::core_send_message(test, chat, "Also this", SendMode::NextStep));
    // It read the message before it went, so the notice does not say that it did not arrive.
    EXPECT_THAT(card(deck::unconfirmed_title).body.value(),
                EndsWith("before retrying. What you wrote: “Also this”"));
    card("Antigravity CLI disconnected.");

    install("hear");
    must(replies::core_send_message(test, chat, "Try again", SendMode::NextStep));
    await_rest();
    EXPECT_THAT(deck(), ElementsAre(Field(&Card::body, Optional(HasSubstr("“Try again”"))),
                                    Field(&Card::body, Optional(HasSubstr("“Also this”")))));
}

TEST_F(AntigravityCli, AToolThatIgnoresAStopIsKilled) {
    install(opening +
            R"(hear; update '{"sessionUpdate":"tool_call","toolCallId":"t"}'; exec sleep 600)");
    must(start());
    await_heard("session/prompt");
    EXPECT_THAT(test.home.read("heard"),
                HasSubstr(fmt::format(R"("clientInfo":{{"name":"pelko","version":"{}"}})",
                                      distribution::version)));
    must(replies::core_stop_session(test, chat));
    EXPECT_EQ(error_of(stop_turn(test.lock(), chat)), "Antigravity CLI is already stopping.");
    await_rest();

    EXPECT_FALSE(is_tool_alive());
    EXPECT_THAT(deck(), IsEmpty());
    EXPECT_EQ(state_of(chat), SessionState::Idle);
    EXPECT_EQ(load_agy_cli_history(test.config.data_home, chat).size(), 1);
}

TEST_F(AntigravityCli, AReplyThatIsStoppedOnItsWayComesBack) {
    finish_a_first_turn();
    install("hear; exec sleep 600");
    must(replies::core_send_message(test, chat, "Never sent", SendMode::NextStep));
    await_heard("initialize");
    must(replies::core_stop_session(test, chat));
    EXPECT_THAT(card(undelivered).body.value(),
                AllOf(StartsWith("The chat was interrupted"), EndsWith("“Never sent”")));
}

TEST_F(AntigravityCli, StrayMessagesAreTurnedDownOrDropped) {
    install(opening + R"(
        ask() { say "\"id\":$1,\"method\":\"session/request_permission\",\"params\":{\"sessionId\":\"$2\",
                    \"toolCall\":{\"toolCallId\":\"$3\"},\"options\":[{\"kind\":\"allow_once\",\"optionId\":\"y\"}]}" | tr -d '\n'; echo; }
        update '{"sessionUpdate":"tool_call","toolCallId":"t","title":"Old"}'
        update '{"sessionUpdate":"tool_call","toolCallId":"t","title":"Repeated"}'
        update '{"sessionUpdate":"tool_call_update","toolCallId":"t","title":"New"}'
        ask 10 other t; hear
        say '"id":11,"method":"fs/read_text_file"'; hear
        ask 12 s1 t; ask 12 s1 t; hear
        say '"method":"$/cancel_request","params":{"requestId":12}'; hear
        ask 13 s1 t; update '{"sessionUpdate":"tool_call_update","toolCallId":"t","status":"failed"}'; hear
        say '"id":4,"error":{"code":-32002}'
        result '"3"' '{"stopReason":"end_turn"}'; result 3 '{"stopReason":"refusal"}')");
    must(start());
    card("New");
    must(replies::core_send_message(test, chat, "Refused", SendMode::NextStep));
    card("Antigravity CLI declined this prompt.");

    const auto heard = test.home.read("heard");
    EXPECT_THAT(heard, HasSubstr(R"("id":11,"error":{"code":-32601)"));
    for (const int id : {10, 12, 13}) {
        EXPECT_THAT(heard, HasSubstr(fmt::format(
                               R"("id":{},"result":{{"outcome":{{"outcome":"cancelled")", id)));
    }
    EXPECT_EQ(deck().size(), 2);
    EXPECT_THAT(card(undelivered).body.value(),
                StartsWith("Antigravity CLI couldn't find this session."));
    EXPECT_EQ(load_agy_cli_history(test.config.data_home, chat).size(), 2);
}

TEST_F(AntigravityCli, AnEditOrReadThatFailedSaysThatItDidNotHappen) {
    install(opening + R"(
        call() { update "{\"sessionUpdate\":\"tool_call\",\"toolCallId\":\"$1\",\"title\":\"$2\",\"kind\":\"$3\",\"locations\":[{\"path\":\"/p/$4\"}]}"; }
        ended() { update "{\"sessionUpdate\":\"tool_call_update\",\"toolCallId\":\"$1\",\"status\":\"$2\"}"; }
        call 1 'Edit notes.md' edit notes.md; ended 1 failed
        call 2 'Edit a.c' edit a.c; ended 2 completed
        call 3 'Read b.c' read b.c; ended 3 failed
        call 4 'Run make' execute Makefile; ended 4 failed
        result 3 '{"stopReason":"end_turn"}')");
    must(start());
    card("Antigravity finished without a message.");
    std::vector<std::string> lines;
    for (const auto& item : load_agy_cli_history(test.config.data_home, chat)) {
        if (item.role == ThreadRole::Activity) lines.push_back(item.text);
    }
    EXPECT_THAT(lines,
                ElementsAre("Did not edit notes.md", "Edit a.c", "Did not read b.c", "Run make"));
}

TEST_F(AntigravityCli, AShutDownKeepsTheThreadAndWhatWasNotConfirmed) {
    install(opening + "hear; hear");
    must(start());
    must(replies::core_send_message(test, chat, "Pending", SendMode::NextStep));
    await_heard("Pending");
    test.start();

    EXPECT_THAT(card(deck::closed_unconfirmed_title).body.value(), EndsWith("“Pending”"));
    EXPECT_EQ(test.lock()->store.sessions.find(chat)->title, "Go");
}

TEST_F(AntigravityCli, AnUnreadableHistoryIsCopiedAsideBeforeItIsReplaced) {
    finish_a_first_turn();
    test.home.write(".pelko/agy-cli/agy-cli-s1.json", "[] and more");
    must(replies::core_send_message(test, chat, "Again", SendMode::NextStep));
    card("Antigravity finished without a message.");

    const auto kept = files::entries(test.config.data_home / "agy-cli");
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(files::read(kept[1].path), "[] and more");
    EXPECT_FALSE(save_agy_cli_history(test.config.data_home, "agy-cli-../x", {}));
}

// A routine's own prompt is nothing that the user would have to type again: a run that ends before
// the tool has it, however it ends, neither saves it nor gives it back, and settles it all the
// same.
TEST_F(AntigravityCli, ARoutinesOwnPromptStaysQuiet) {
    using EndRun = std::function<void(CoreState&, const std::string&)>;
    /// Up to the tool's reply that starts the session, after what it does first.
    const auto began = [](std::string_view session, std::string_view first = "") {
        return greeting +
               fmt::format(
                   R"(hear; {}result 2 '{{"sessionId":"{}","modes":{{"currentModeId":"default"}}}}';)",
                   first, session);
    };
    const std::tuple<std::string_view, std::string, EndRun> cases[] = {
        {"stopped", began("r1") + " hear",
         [](CoreState& state, const std::string& chat_id) { must(stop_turn(state, chat_id)); }},
        {"shut down", began("r2") + " hear",
         [](CoreState& state, const std::string&) {
             EXPECT_THAT(abandon_cli_turns(state), IsEmpty());
         }},
        // The tool closes its input, so that the prompt cannot be written to it.
        {"failed", began("r3", "exec 0<&-; ") + " exec sleep 600", nullptr},
    };
    for (const auto& [name, conversation, end_run] : cases) {
        SCOPED_TRACE(name);
        install(conversation);
        must(chats::core_new_agent(
            test, {.agent = AgentKind::Antigravity,
                   .prompt = "Go",
                   .on_start = [&](CoreState& state, const std::string& chat_id) {
                       state.routine_runs[std::string(name)] = chat_id;
                       EXPECT_THAT(store_to_persisted(state, wall_now()).pending_desktop_replies,
                                   IsEmpty());
                       // Under the lock that began the turn, so before the tool has the prompt.
                       if (end_run) end_run(state, chat_id);
                   }}));
        ASSERT_TRUE(eventually([&] { return test.lock()->antigravity->cli.sessions.empty(); }));
        EXPECT_THAT(deck(), Each(Field(&Card::body, Not(Optional(HasSubstr("“Go”"))))));
        EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    }
}

// A reply that the undo window still holds when Pelko closes comes back once, on a notice of the
// chat that it answered, and is saved nowhere else.
TEST_F(AntigravityCli, AReplyHeldAtTheShutDownComesBackOnce) {
    finish_a_first_turn();
    const auto answered = card("Antigravity finished without a message.");
    ASSERT_TRUE(answered.session_title);
    replies::core_answer(test, {.card_id = answered.id, .action = "reply", .note = "Ship it"});
    ASSERT_TRUE(test.lock()->store.held);
    test.stop();

    std::vector<Card> given_back = deck();
    std::erase_if(given_back, [](const Card& card) {
        return !card.body || !card.body->ends_with("“Ship it”");
    });
    ASSERT_EQ(given_back.size(), 1);
    EXPECT_THAT(given_back[0].body, Optional(StartsWith(deck::closed_reason)));
    EXPECT_EQ(given_back[0].session_title, answered.session_title);
    EXPECT_EQ(given_back[0].agent, AgentKind::Antigravity);
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    EXPECT_THAT(test.saved_replies(), IsEmpty());
}

/// How the user's words set off for the tool.
enum class Kind {
    First,      ///< A message that begins a turn.
    Further,    ///< A message into the running turn.
    Continue,   ///< A message that stops the turn, for the next to begin with.
    CardReply,  ///< A reply on the last turn's card, which begins a turn.
    FollowUp,   ///< A follow-up that the user sends from the queue, which begins a turn.
};

/// How their way ends.
enum class Ending { Confirmed, Failed, Unconfirmed, Stopped, ShutDown, Killed };

struct Road {
    Kind kind;
    Ending ending;
};

std::string road_name(const TestParamInfo<Road>& info) {
    constexpr std::string_view kinds[] = {"First", "Further", "Continue", "CardReply", "FollowUp"};
    constexpr std::string_view endings[] = {"Confirmed", "Failed",   "Unconfirmed",
                                            "Stopped",   "ShutDown", "Killed"};
    return fmt::format("{}{}", kinds[int(info.param.kind)], endings[int(info.param.ending)]);
}

std::vector<Road> roads() {
    std::vector<Road> all;
    for (const auto kind :
         {Kind::First, Kind::Further, Kind::Continue, Kind::CardReply, Kind::FollowUp}) {
        for (const auto ending : {Ending::Confirmed, Ending::Failed, Ending::Unconfirmed,
                                  Ending::Stopped, Ending::ShutDown, Ending::Killed}) {
            // Only a message that the tool has been sent can go unconfirmed.
            if (ending != Ending::Unconfirmed || kind == Kind::Further)
                all.push_back({kind, ending});
        }
    }
    return all;
}

constexpr std::string_view words = "Check the logs";
/// Why words that may have reached the tool come back after Pelko closed.
constexpr std::string_view unconfirmed_at_a_close = "Check the chat before sending again.";
const std::string end_turn = R"(result 3 '{"stopReason":"end_turn"}')";

// Whichever way the user's words set off for the tool and however their way ends, they are
// delivered or come back on one notice, with the card that they answered: never neither, never
// both. While they are on their way, the state file has them once.
class WordsForTheTool : public AntigravityCli, public WithParamInterface<Road> {
protected:
    Kind kind() const { return GetParam().kind; }
    Ending ending() const { return GetParam().ending; }
    bool are_delivered() const { return ending() == Ending::Confirmed; }
    /// Whether they still wait for the tool when the way ends.
    bool wait() const { return ending() == Ending::Stopped || ends_the_core(); }
    bool ends_the_core() const {
        return ending() == Ending::ShutDown || ending() == Ending::Killed;
    }

    /// The tool's side of the turn that the words begin.
    std::string beginning_turn() const {
        if (ending() == Ending::Confirmed) return opening + end_turn;
        // It goes away as it starts, or waits for as long as its input is open.
        return ending() == Ending::Failed ? "hear" : "hear; hear";
    }

    /// The tool's side of the turn that takes them as a further message, whose id is 4.
    std::string running_turn() const {
        const auto rest = [&]() -> std::string {
            switch (ending()) {
                case Ending::Confirmed:
                    return R"(result 4 '{"stopReason":"end_turn"}'; )" + end_turn;
                case Ending::Failed:
                    return R"(say '"id":4,"error":{"code":-32002}'; )" + end_turn;
                case Ending::Unconfirmed:
                    return end_turn;
                case Ending::Stopped:
                    return R"(hear; result 3 '{"stopReason":"cancelled"}')";
                default:
                    return "hear";
            }
        };
        return opening + "hear; " + rest();
    }

    /// The tool's side of the turn that they stop, and then of the one that they begin.
    std::string stopped_turn() const {
        if (ends_the_core()) return opening + "hear; hear";
        return fmt::format(
            R"(if [ -e "$HOME/again" ]; then {}; else touch "$HOME/again"; {} hear; result 3 '{{"stopReason":"cancelled"}}'; fi)",
            beginning_turn(), opening);
    }

    void send(SendMode mode) {
        must(replies::core_send_message(test, chat, std::string(words), mode));
    }

    /// Starts a turn of the tool that plays `conversation`, and sends the words once it has its
    /// prompt.
    void send_into_a_turn(const std::string& conversation, SendMode mode) {
        install(conversation);
        must(start());
        await_heard("session/prompt");
        send(mode);
    }

    /// Sends the words on their way, and waits for them to be there when they are to wait.
    void give() {
        switch (kind()) {
            case Kind::First:
                finish_a_first_turn();
                install(beginning_turn());
                send(SendMode::NextStep);
                break;
            case Kind::Further:
                send_into_a_turn(running_turn(), SendMode::NextStep);
                if (wait()) await_heard(words);
                return;
            case Kind::Continue:
                send_into_a_turn(stopped_turn(), SendMode::Interrupt);
                await_heard("session/cancel");
                if (ending() == Ending::Stopped) await_starts(2);
                return;
            case Kind::CardReply:
                finish_a_first_turn();
                answered = card("Antigravity finished without a message.");
                install(beginning_turn());
                answer(*answered, {.action = "reply", .note = std::string(words)});
                break;
            case Kind::FollowUp:
                finish_a_first_turn();
                install(beginning_turn());
                queue_follow_up(chat, std::string(words), FollowUpTiming::WhenFinished);
                test.lock()->chats.follow_ups.at(chat).paused = true;
                must(replies::core_follow_up(test, chat, ResumeFollowUps{}));
                break;
        }
        if (wait()) await_starts(1);
    }

    void await_starts(size_t count) {
        ASSERT_TRUE(eventually([&] {
            const auto heard = test.home.read("heard");
            size_t starts = 0;
            for (auto at = heard.find(R"("method":"initialize")"); at != heard.npos;
                 at = heard.find(R"("method":"initialize")", at + 1))
                ++starts;
            return starts == count;
        }));
    }

    /// Ends their way, and waits for the tool to be done with them.
    void end() {
        if (wait()) {
            // The record holds them once, with the chat's details from the card that they
            // answered, and so does the state file.
            std::vector<sessions::Words::Entry> held;
            for (const auto& entry : std::views::values(test.lock()->sessions->words.entries()))
                held.push_back(entry);
            ASSERT_EQ(held.size(), 1);
            EXPECT_EQ(held[0].text, words);
            ASSERT_EQ(held[0].answered.has_value(), answered.has_value());
            if (answered) {
                ASSERT_TRUE(answered->session_title);
                EXPECT_EQ(held[0].answered->session_title, answered->session_title);
            }
            const Persisted::ByChat<std::vector<std::string>> once{{chat, {std::string(words)}}};
            ASSERT_TRUE(eventually([&] { return test.saved_replies() == once; }));
        }
        switch (ending()) {
            case Ending::Stopped:
                must(replies::core_stop_session(test, chat));
                break;
            case Ending::ShutDown:
                return test.stop();
            case Ending::Killed:
                return test.kill();
            default:
                break;
        }
        await_rest();
    }

    /// Why they come back.
    std::string_view reason() const {
        switch (ending()) {
            case Ending::Failed:
                return kind() == Kind::Further ? "Antigravity CLI couldn't find this session."
                                               : "Antigravity CLI disconnected.";
            case Ending::Unconfirmed:
                return "Antigravity CLI didn't confirm receipt.";
            case Ending::Stopped:
                return kind() == Kind::Further ? "Antigravity CLI didn't confirm receipt."
                                               : "The chat was interrupted before";
            case Ending::ShutDown:
                // Only a message into the running turn had been handed to the tool.
                return kind() == Kind::Further ? unconfirmed_at_a_close : deck::closed_reason;
            case Ending::Killed:
                // The message that waits for the stop has not left Pelko.
                return kind() == Kind::Continue ? deck::closed_reason : unconfirmed_at_a_close;
            default:
                return "";
        }
    }

    /// What their notice claims: that they did not arrive only where they never left Pelko, or the
    /// tool said so.
    std::string_view title() const {
        const auto reason = this->reason();
        if (reason == unconfirmed_at_a_close) return deck::closed_unconfirmed_title;
        return reason.starts_with("Antigravity CLI didn't confirm") ? deck::unconfirmed_title
                                                                    : undelivered;
    }

    std::vector<Card> notices() {
        auto cards = deck();
        std::erase_if(cards, [](const Card& card) {
            return !card.body || !card.body->ends_with(fmt::format("“{}”", words));
        });
        return cards;
    }

    std::optional<Card> answered;
};

TEST_P(WordsForTheTool, AreDeliveredOrGivenBackOnce) {
    give();
    end();
    const auto given_back = notices();
    if (are_delivered()) {
        EXPECT_THAT(given_back, IsEmpty());
        EXPECT_THAT(load_agy_cli_history(test.config.data_home, chat),
                    Contains(AllOf(Field(&ThreadItem::role, ThreadRole::User),
                                   Field(&ThreadItem::text, words))));
    } else {
        ASSERT_EQ(given_back.size(), 1);
        EXPECT_THAT(given_back[0].body, Optional(StartsWith(reason())));
        EXPECT_EQ(given_back[0].title, title());
        EXPECT_EQ(given_back[0].agent, AgentKind::Antigravity);
        // The chat is kept for them, and the refusal says as much of them as their notice does.
        const auto archived = chats::core_set_archived(
            test, chat, true, ArchiveCard{given_back[0].id, given_back[0].created_at}, {});
        EXPECT_EQ(error_of(archived), deck::may_have_reached(title()) ? unconfirmed_words_refusal
                                                                      : unsent_words_refusal);
        EXPECT_THAT(notices(), ElementsAre(given_back[0]));
    }
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    // A restart leaves the state file as the kill found it, until there is news to save.
    if (ending() != Ending::Killed) {
        EXPECT_TRUE(eventually([&] { return test.saved_replies().empty(); }));
    }
    if (are_delivered()) return;
    // Their notice outlives a restart with what it says and offers.
    const auto shown = [](const Card& notice) {
        return std::tuple(notice.id, notice.title, notice.body, notice.primary, notice.allow_note,
                          notice.pelko_note);
    };
    test.stop();
    const auto restarted = notices();
    ASSERT_EQ(restarted.size(), 1);
    EXPECT_EQ(shown(restarted[0]), shown(given_back[0]));
}

INSTANTIATE_TEST_SUITE_P(Roads, WordsForTheTool, ValuesIn(roads()), road_name);

/// The tool's form with one field, whose card is titled as its question.
const std::string which_file =
    R"(say '"id":"f","method":"elicitation/create","params":{"sessionId":"s1","mode":"form",)"
    R"("message":"Which file?","requestedSchema":{"type":"object","properties":)"
    R"({"file":{"type":"string","title":"Which file?"}},"required":["file"]}}'; )";

/// The tool takes the first byte of the line that comes next, and the rest once the test leaves a
/// file "go": all but the line's last bytes at once, so that Pelko's write ends, and those a moment
/// later, as a busy tool may.
const std::string hear_in_two_parts =
    R"(dd bs=1 count=1 of=/dev/null 2>/dev/null; echo "<mid-write>" >> "$HOME/heard"; )"
    R"(until [ -e "$HOME/go" ]; do sleep 0.01; done; )"
    R"(dd bs=1024 count=255 iflag=fullblock 2>/dev/null >> "$HOME/heard"; sleep 0.2; )"
    R"(exec cat >> "$HOME/heard")";

/// More than a pipe holds, so that its write lasts until the tool reads it.
std::string longer_than_a_pipe(std::string_view text) {
    return std::string(256 * 1024, '.') + std::string(text);
}

/// How the way of a typed answer to the tool's form ends.
enum class AnswerEnding { Written, Unread, ShutDown, Declined, ShutDownMidWrite };

// What the user types on a form's card stays in the record until it has been written to the tool,
// and otherwise comes back on one notice that shows the card, with the reason: never neither,
// never both.
class AnswerForTheTool : public AntigravityCli, public WithParamInterface<AnswerEnding> {};

TEST_P(AnswerForTheTool, IsWrittenOrGivenBackOnce) {
    const auto ending = GetParam();
    const auto rest = [&]() -> std::string {
        switch (ending) {
            case AnswerEnding::Unread:
                // It goes on, and reads nothing more.
                return "exec 0<&-; exec sleep 600";
            case AnswerEnding::ShutDown:
                return "hear";
            case AnswerEnding::ShutDownMidWrite:
                // It takes the rest of the answer once Pelko is closing.
                return hear_in_two_parts;
            default:
                return "hear; " + end_turn;
        }
    };
    install(opening + which_file + rest());
    must(start());
    const auto asked = card("Which file?");
    const auto note =
        ending == AnswerEnding::ShutDownMidWrite ? longer_than_a_pipe(words) : std::string(words);
    if (ending == AnswerEnding::ShutDown) {
        replies::core_answer(test, {.card_id = asked.id, .action = "primary", .note = note});
        ASSERT_TRUE(test.lock()->store.held);
        test.stop();
    } else if (ending == AnswerEnding::ShutDownMidWrite) {
        answer(asked, {.action = "primary", .note = note});
        await_heard("<mid-write>");
        Core& closing = test.core();
        std::jthread shut_down([&] { test.stop(); });
        ASSERT_TRUE(eventually([&] { return closing.lock()->shutting_down; }));
        test.home.write("go", "");
    } else {
        answer(asked,
               {.action = ending == AnswerEnding::Declined ? "deny" : "primary", .note = note});
        await_rest();
    }

    std::vector<Card> given_back = deck();
    std::erase_if(given_back, [&](const Card& card) {
        // A long note is shortened on its notice.
        return !card.body || (!card.body->ends_with(fmt::format("“{}”", words)) &&
                              !card.body->starts_with(deck::closed_reason));
    });
    const auto heard = test.home.read("heard");
    if (ending == AnswerEnding::Written || ending == AnswerEnding::ShutDownMidWrite) {
        const auto content = fmt::format(
            R"("id":"f","result":{{"action":"accept","content":{{"file":"{}"}}}}}})", note);
        EXPECT_TRUE(eventually([&] { return test.home.read("heard").contains(content); }));
        EXPECT_THAT(given_back, IsEmpty());
    } else {
        const auto reason = [&] {
            switch (ending) {
                case AnswerEnding::Unread:
                    return std::string_view("Antigravity CLI disconnected.");
                case AnswerEnding::Declined:
                    return deck::declined_form_reason;
                default:
                    return deck::closed_reason;
            }
        };
        ASSERT_EQ(given_back.size(), 1);
        EXPECT_THAT(given_back[0].body, Optional(StartsWith(reason())));
        EXPECT_EQ(given_back[0].session_title, asked.session_title);
    }
    if (ending == AnswerEnding::Declined) {
        EXPECT_THAT(heard, HasSubstr(R"("id":"f","result":{"action":"decline"})"));
    }
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    EXPECT_TRUE(eventually([&] { return test.saved_replies().empty(); }));
}

std::string answer_ending_name(const TestParamInfo<AnswerEnding>& info) {
    constexpr std::string_view names[] = {"Written", "Unread", "ShutDown", "Declined",
                                          "ShutDownMidWrite"};
    return std::string(names[int(info.param)]);
}

INSTANTIATE_TEST_SUITE_P(Endings, AnswerForTheTool,
                         Values(AnswerEnding::Written, AnswerEnding::Unread, AnswerEnding::ShutDown,
                                AnswerEnding::Declined, AnswerEnding::ShutDownMidWrite),
                         answer_ending_name);

// A message that begins a turn is on its way while the tool takes the prompt in: a quit that comes
// meanwhile lets the tool read what it was written, so the message comes back as one whose delivery
// Pelko could not confirm, never as one that was not sent.
TEST_F(AntigravityCli, AQuitDuringThePromptsWriteGivesItBackAsUnconfirmed) {
    finish_a_first_turn();
    const std::string before_prompt =
        greeting + R"(hear; result 2 '{"sessionId":"s1","modes":{"currentModeId":"default"}}'; )";
    install(before_prompt + hear_in_two_parts);
    const auto message = longer_than_a_pipe(words);
    must(replies::core_send_message(test, chat, message, SendMode::NextStep));
    await_heard("<mid-write>");
    Core& closing = test.core();
    std::jthread shut_down([&] { test.stop(); });
    ASSERT_TRUE(eventually([&] { return closing.lock()->shutting_down; }));
    test.home.write("go", "");
    shut_down.join();

    EXPECT_THAT(test.home.read("heard"), HasSubstr(message));
    auto given_back = deck();
    std::erase_if(given_back,
                  [](const Card& card) { return !card.body || !card.body->contains(words); });
    EXPECT_THAT(given_back, ElementsAre(Field(&Card::title, deck::closed_unconfirmed_title)));
}

// The tool may act on an answer as soon as it reads it: by then the state file no longer holds the
// answer for undo, where a kill would give its words back as never sent, but has it on its way. The
// deck is large, so that a save takes longer than the answer's way to the tool. The files are taken
// as the tool begins to read, while Pelko is still writing: once the line is written, the words are
// delivered and leave the file.
TEST_F(AntigravityCli, AnAnswerIsOnItsWayOnDiskBeforeTheToolHasIt) {
    {
        auto state = test.lock();
        for (Card& card : test::sample_deck(2'000)) state->store.deck.push_back(std::move(card));
        publish_core_change(test, state);
    }
    write_persist_queue(test);
    install(opening + which_file + hear_in_two_parts);
    must(start());
    const auto asked = card("Which file?");
    must(replies::core_answer(
        test, {.card_id = asked.id, .action = "primary", .note = longer_than_a_pipe(words)}));
    clock.advance(test.config.undo_window);
    // The undo window ends as the core's tick finds it, which then saves.
    std::jthread tick([&] { replies::core_tick(test); });
    await_heard("<mid-write>");
    test.kill([&] {
        test.home.write("go", "");
        await_heard(words);
        tick.join();
    });
    auto given_back = deck();
    std::erase_if(given_back, [](const Card& card) {
        return !card.body || !card.body->ends_with(fmt::format("{}”", words));
    });
    EXPECT_THAT(given_back, ElementsAre(Field(&Card::title, deck::closed_unconfirmed_title)));
}

// What the user types on a form's earlier field goes with the form's last answer: while the next
// field waits, it is saved, and a close then gives it back once.
class EarlierFieldForTheTool : public AntigravityCli, public WithParamInterface<AnswerEnding> {};

TEST_P(EarlierFieldForTheTool, GoesWithTheLastAnswerOrComesBackOnce) {
    const auto ending = GetParam();
    install(
        opening +
        R"(say '"id":"f","method":"elicitation/create","params":{"sessionId":"s1","mode":"form",)"
        R"("message":"Where?","requestedSchema":{"type":"object","properties":)"
        R"({"file":{"type":"string","title":"Which file?"},)"
        R"("line":{"type":"string","title":"Which line?"}},"required":["file","line"]}}'; hear)" +
        (ending == AnswerEnding::ShutDown ? std::string() : "; " + end_turn));
    must(start());
    answer(card("Which file?"), {.action = "primary", .note = std::string(words)});
    const Card second = card("Which line?");
    EXPECT_TRUE(eventually([&] { return !test.saved_replies().empty(); }));

    if (ending == AnswerEnding::Written) {
        answer(second, {.action = "primary", .note = "12"});
        await_rest();
        EXPECT_THAT(test.home.read("heard"),
                    HasSubstr(fmt::format(R"("content":{{"file":"{}","line":"12"}})", words)));
    } else if (ending == AnswerEnding::Declined) {
        answer(second, {.action = "deny"});
        await_rest();
        EXPECT_THAT(test.home.read("heard"),
                    HasSubstr(R"("id":"f","result":{"action":"decline"})"));
    } else {
        test.stop();
    }
    std::vector<Card> given_back = deck();
    std::erase_if(given_back, [](const Card& card) {
        return !card.body || !card.body->contains(std::string(words));
    });
    if (ending == AnswerEnding::Written) {
        EXPECT_THAT(given_back, IsEmpty());
    } else {
        ASSERT_EQ(given_back.size(), 1);
        EXPECT_THAT(given_back[0].body,
                    Optional(StartsWith(ending == AnswerEnding::Declined ? deck::declined_reason
                                                                         : deck::closed_reason)));
    }
    EXPECT_THAT(test.lock()->sessions->words.entries(), IsEmpty());
    EXPECT_TRUE(eventually([&] { return test.saved_replies().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Endings, EarlierFieldForTheTool,
                         Values(AnswerEnding::Written, AnswerEnding::ShutDown,
                                AnswerEnding::Declined),
                         answer_ending_name);

// The tool's permission request takes no note: an "Allow" that carries one is refused, from any
// client, and the card waits for an answer that the tool can take.
TEST_F(AntigravityCli, APermissionTakesNoNote) {
    install(opening +
            R"(say '"id":"p","method":"session/request_permission","params":{"sessionId":"s1",)"
            R"("toolCall":{"toolCallId":"t1","title":"Run ls"},"options":[)"
            R"({"optionId":"yes","kind":"allow_once","name":"Allow"},)"
            R"({"optionId":"no","kind":"reject_once","name":"Deny"}]}'; hear; )" +
            end_turn);
    must(start());
    const auto asked = card("Run ls");
    const Answer noted{.card_id = asked.id, .action = "primary", .note = "only in tmp"};
    EXPECT_EQ(error_of(replies::core_answer(test, noted)), replies::stray_note_refusal);
    EXPECT_EQ(replies::core_remote_answer(test, noted, card_fingerprint(asked)),
              replies::RemoteAnswerStatus::StrayNote);
    EXPECT_EQ(card("Run ls").id, asked.id);

    answer(asked, {.action = "primary"});
    await_rest();
    EXPECT_THAT(
        test.home.read("heard"),
        HasSubstr(R"("id":"p","result":{"outcome":{"outcome":"selected","optionId":"yes"}})"));
}

// A follow-up that its queue still saves while it is being sent is not saved again as a message on
// its way; once the queue lets it go, it is.
TEST_F(AntigravityCli, AFollowUpIsSavedOnceOnItsWay) {
    finish_a_first_turn();
    // The tool takes the message only once the test has looked.
    install(R"(while [ ! -e "$HOME/go" ]; do sleep 0.01; done; )" + opening);
    queue_follow_up(chat, "Soon", FollowUpTiming::WhenFinished);
    test.lock()->chats.follow_ups.at(chat).items.front().status = FollowUpStatus::Sending;
    must(replies::send_session_note(test, chat, {.text = "Soon", .follow_up_id = "Soon"}));
    const auto saved = [&] {
        return store_to_persisted(test.lock(), wall_now()).pending_desktop_replies;
    };
    EXPECT_THAT(
        test.lock()->sessions->words.entries(),
        ElementsAre(Pair(_, Field(&sessions::Words::Entry::follow_up, Optional(Eq("Soon"))))));
    EXPECT_THAT(saved(), IsEmpty());
    follow_ups::drop_follow_up(test.lock(), chat, "Soon");
    EXPECT_THAT(saved(), ElementsAre(Pair(chat, ElementsAre("Soon"))));
    test.home.write("go", "");
    await_rest();
}

// Two messages with the same words are two of them: the tool's response to each settles that one,
// in whatever order the responses come.
TEST_F(AntigravityCli, EachResponseSettlesItsOwnMessage) {
    install(opening + R"(hear; hear; say '"id":5,"error":{"code":-32002}';)" +
            R"( while [ ! -e "$HOME/go" ]; do sleep 0.01; done;)" +
            R"( result 4 '{"stopReason":"end_turn"}'; )" + end_turn);
    must(start());
    await_heard("session/prompt");
    must(replies::core_send_message(test, chat, "Same", SendMode::NextStep));
    const auto answered = test::sample_card("c1", CardKind::Finished, chat);
    reply_to_antigravity(test, test.lock(), answered, {.action = "reply", .note = "Same"},
                         std::nullopt);

    const auto notice = card(undelivered);
    EXPECT_THAT(notice.body, Optional(StartsWith("Antigravity CLI couldn't find this session.")));
    // The message that the tool has yet to answer is the one left, without the card.
    EXPECT_THAT(
        test.lock()->sessions->words.entries(),
        ElementsAre(Pair(_, AllOf(Field(&sessions::Words::Entry::text, "Same"),
                                  Field(&sessions::Words::Entry::answered, std::nullopt)))));
    test.home.write("go", "");
    await_rest();
    EXPECT_EQ(std::ranges::count(deck(), undelivered, &Card::title), 1);
    const auto thread = load_agy_cli_history(test.config.data_home, chat);
    EXPECT_EQ(std::ranges::count(thread, "Same", &ThreadItem::text), 1);
}

}  // namespace
}  // namespace pelko::antigravity
