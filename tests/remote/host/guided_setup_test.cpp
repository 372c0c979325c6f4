/*
 * Plays the terminal user and the host for the guided set-up: string streams stand for the
 * terminal, and a real control server on its own task answers the requests. Each test chooses the
 * join decision, types a list of lines and checks the protocol messages printed, the requests
 * recorded and, where it matters, the configuration written. Lines in both directions carry the
 * same token, which tells them from other text at the terminal. Replies are consumed in order, so
 * a test's list must follow the order of the questions.
 */
#include "remote/host/guided_setup.h"

#include <gmock/gmock.h>

#include <sstream>

#include "base/json/codec.h"
#include "base/runtime.h"
#include "base/text.h"
#include "remote/host/control_socket.h"
#include "remote/host/host_config.h"
#include "remote/wire/joining.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::host {
namespace {

namespace control = wire::control;

// The set-up is given this token and `words`, the account it is to join. `own_words` is this
// computer's fingerprint and differs on purpose, so that a message showing one in place of the
// other fails its test.
constexpr std::string_view token = "00112233445566778899aabbccddeeff";
constexpr std::string_view words = "amber brook cedar delta ember frost";
constexpr std::string_view own_words = "quiet river stone maple cloud ember";

/// A running host that lets the join go as the test says, and the set-up's two ends of the
/// terminal.
class GuidedSetupTest : public testing::Test {
protected:
    // home/projects exists so that the reply "projects" names a real folder. The data folder must
    // exist and be in the configuration before the server opens its socket there.
    GuidedSetupTest() {
        scratch_.make_folder("home/projects");
        config_.user_home = scratch_ / "home";
        config_.data_home = scratch_ / "data";
        scratch_.make_folder("data");
        server_.emplace(test::must(ControlServer::open(config_.data_home)));
        serving_ =
            tasks_.spawn("host", [this] { server_->serve([this](auto& r) { return answer(r); }); });
    }
    // The serving task uses `decision_` and `seen_` through `this`. Both are declared after
    // `tasks_` and so are destroyed before it, which is why the task is stopped here, while they
    // still exist.
    ~GuidedSetupTest() override { tasks_.stop(); }

    // Each request is recorded as JSON before it is answered, so a test can also look for those
    // that get only the null at the end, such as CancelJoin.
    Result<json::Value> answer(const wire::ControlRequest& request) {
        seen_.push_back(json::to_text(request));
        if (std::holds_alternative<control::Status>(request)) {
            return json::Object{{"supervised", true}};
        }
        if (std::holds_alternative<control::StartJoin>(request)) {
            return json::to_value(wire::JoinStart{.code = "ABCD-1234",
                                                  .raw_code = "ABCD1234",
                                                  .fingerprint = std::string(own_words),
                                                  .expires_at = 1'800'000'000'000,
                                                  .relay = "https://relay.test"});
        }
        if (std::holds_alternative<control::PollJoin>(request)) {
            // The first poll already gets the final decision; no test here goes through a pending
            // state.
            return json::to_value(wire::JoinPoll(decision_));
        }
        if (std::holds_alternative<control::ConfirmJoin>(request)) {
            return json::to_value(
                wire::JoinPoll(wire::Joined{.account_fingerprint = decision_words()}));
        }
        return json::Value(nullptr);
    }

    // Empty when the decision is anything but an approval.
    std::string decision_words() const {
        const auto* approved = std::get_if<wire::JoinApproved>(&decision_);
        return approved ? approved->account_fingerprint : "";
    }

    struct Ran {
        Result<void> outcome;
        std::vector<std::string> messages;
    };

    /// Runs the set-up with these lines typed at its terminal.
    Ran run(std::vector<std::string> typed) {
        std::string input;
        // Nothing follows the last line, so a question beyond the typed replies meets the end of
        // the input.
        for (const auto& line : typed) input += line + "\n";
        std::istringstream in(input);
        std::ostringstream out, errors;
        Invocation invocation{.config = config_, .console = {in, out, errors}};
        Ran ran{run_blocking([&] {
            return run_guided_setup(invocation, {std::string(token), std::string(words)});
        })};
        // Keeps only the lines that begin with the prefix, and cuts it off, so that `messages`
        // holds bare JSON in the order printed.
        const std::string prefix = fmt::format("PELKO_UI:{}:", token);
        const std::string printed = out.str();
        for (const auto line : text::lines(printed)) {
            if (line.starts_with(prefix)) ran.messages.emplace_back(line.substr(prefix.size()));
        }
        return ran;
    }

    std::string reply(std::string_view value) const {
        return fmt::format("PELKO_REPLY:{}:{}", token, value);
    }

    test::Scratch scratch_;
    CoreConfig config_;
    std::optional<ControlServer> server_;
    TaskGroup tasks_;
    Task serving_;
    wire::JoinPoll decision_ = wire::JoinApproved{.account_fingerprint = std::string(words)};
    std::vector<std::string> seen_;
};

TEST_F(GuidedSetupTest, AsksOverTheProtocolWritesTheConfigurationAndJoinsTheNamedAccount) {
    // The first line has no reply prefix and is passed over. The rest answer in turn: agent 2 is
    // Codex, "projects" is taken from the user's home, "n" turns watching off and "y" accepts the
    // account.
    const auto ran = run({"typed by someone at the terminal", reply("2"), reply("projects"),
                          reply("n"), reply("y")});
    ASSERT_TRUE(ran.outcome) << ran.outcome.error().message;
    // Fatal, because the checks below index up to message 7.
    ASSERT_EQ(ran.messages.size(), 8u);
    EXPECT_THAT(ran.messages[3], testing::HasSubstr(R"("kind":"progress")"));
    EXPECT_THAT(ran.messages[0],
                testing::StartsWith(R"({"kind":"agents","agents":[{"id":"claude")"));
    EXPECT_EQ(
        ran.messages[1],
        fmt::format(R"({{"kind":"text","label":"Folder in which new chats begin","value":"{}"}})",
                    config_.user_home.string()));
    EXPECT_THAT(ran.messages[2], testing::StartsWith(R"({"kind":"confirm",)"));
    // The message carries the raw code without its dash, and the words of this computer rather
    // than those of the account.
    EXPECT_EQ(
        ran.messages[5],
        fmt::format(
            R"({{"kind":"join","fingerprint":"{}","code":"ABCD1234","expiresAt":1800000000000}})",
            own_words));
    EXPECT_EQ(ran.messages[6], fmt::format(R"({{"kind":"account","fingerprint":"{}"}})", words));
    EXPECT_EQ(ran.messages[7],
              fmt::format(R"({{"kind":"verified","fingerprint":"{}","phoneTestUnconfirmed":true}})",
                          words));
    const auto written = test::must(read_host_config(config_.data_home)).config;
    EXPECT_EQ(written.agents, std::vector{AgentKind::Codex});
    EXPECT_EQ(written.project, (config_.user_home / "projects").string());
    EXPECT_EQ(written.watch, false);
    EXPECT_THAT(seen_, testing::Contains(R"({"ConfirmJoin":"ABCD1234"})"));
}

TEST_F(GuidedSetupTest, JoinsNoOtherAccountThanTheOneNamed) {
    decision_ = wire::JoinApproved{.account_fingerprint = "other words of some account here"};
    // These replies cover agents, folder and the first yes-or-no question. None is left for the
    // account, because words that differ from the named ones end the set-up before it asks.
    const auto ran = run({reply("none"), reply(""), reply("y")});
    EXPECT_EQ(test::error_of(ran.outcome),
              "The account words don’t match. Check the computer in Devices.");
    // A request without data is written as a bare JSON string and can be matched whole.
    // ConfirmJoin would be an object holding the code, so its absence is checked by substring.
    EXPECT_THAT(seen_, testing::Contains(R"("CancelJoin")"));
    EXPECT_THAT(seen_, testing::Not(testing::Contains(testing::HasSubstr("ConfirmJoin"))));
}

TEST_F(GuidedSetupTest, StopsWhenTheUserDeclinesOrTheAnswersEnd) {
    // Each run has a new terminal but the same host. Here every question is answered, and the last
    // "n" refuses the account.
    EXPECT_EQ(test::error_of(run({reply("1,3"), reply(""), reply("y"), reply("n")}).outcome),
              "This computer did not join the account.");
    // One reply answers the agents; the input then ends at the folder question.
    EXPECT_EQ(test::error_of(run({reply("1")}).outcome),
              "The other computer stopped answering. Start setup again from Devices.");
    EXPECT_EQ(test::error_of(run({reply("4")}).outcome),
              "Choose the agents by their numbers 1 to 3, or none.");
    // The folder is resolved against the user's home, so the error gives the full path and not
    // what was typed.
    EXPECT_EQ(test::error_of(run({reply("none"), reply("no/such/folder")}).outcome),
              (config_.user_home / "no/such/folder").string() + " is not a folder.");
}

}  // namespace
}  // namespace pelko::host
