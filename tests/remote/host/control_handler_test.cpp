/*
 * Puts control requests straight to the handler, without a socket, and compares the replies as
 * text. The fixture holds a core, a bridge and a host context that refer to the same state, so a
 * test changes a chat, an update or the account status and then sees how the next request is
 * answered. Much of it concerns when a stop or an update may go ahead while work is active. The
 * last test counts active work on a bare state, without the fixture.
 */
#include "remote/host/control_handler.h"

#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "base/distribution.h"
#include "base/json/codec.h"
#include "core/store/cards.h"
#include "remote/host/active_work.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::host {
namespace {

using namespace std::chrono_literals;
namespace control = wire::control;
namespace phase = wire::phase;
using testing::HasSubstr;
using wire::HostUpdate;

constexpr std::string_view busy_refusal =
    "Work is active. Finish pending turns and approvals before stopping Pelko.";
constexpr std::string_view no_longer_pending = "This update is no longer pending.";

class ControlHandler : public testing::Test {
protected:
    ControlHandler() {
        test.config.agents = std::vector<AgentKind>{};
        test.config.watch = false;
    }

    // Folds both outcomes into one string: a success becomes its JSON text, a failure "error: "
    // and its message. So "null" and "true" in the tests are JSON values, and a JSON string keeps
    // its quotes.
    std::string ask(const wire::ControlRequest& request) {
        const auto reply = bridge_control_handler(request, host);
        return reply ? json::to_text(*reply) : "error: " + reply.error().message;
    }

    // Replaces the whole value, and goes through update so that subscribers hear of it.
    void set_update(std::optional<HostUpdate> update) {
        bridge.host_update.update([&](auto& value) { value = update; });
    }

    // The ids start at chat0 on every call, so a second call in one test would use the same ids
    // again. Ask for the full number at once.
    void make_busy(int chats) {
        for (int chat = 0; chat < chats; ++chat) {
            test.add_session("chat" + std::to_string(chat), AgentKind::Claude,
                             SessionState::Working);
        }
    }

    /// Before all that waits, for the tests that let time pass.
    test::TestClock clock;
    // The order of these members matters: bridge is built from test's core and data folder, and
    // host from that core and bridge. They are torn down in reverse.
    test::TestCore test;
    bridge::Bridge bridge{test.core(), device::remote_config_for(test.config.data_home)};
    HostContext host{.name = "Attic",
                     .warnings = {"one warning"},
                     .config_hash = "abc",
                     .core = test.core(),
                     .bridge = bridge};
};

TEST_F(ControlHandler, StatusTellsAllInItsOrder) {
    const auto status = json::parse(ask(control::Status{}));
    ASSERT_TRUE(status) << ask(control::Status{});
    std::vector<std::string> names;
    // Collects the names in the order they were written, since ElementsAre also checks the order.
    for (const auto& member : status->members()) names.push_back(member.name);
    EXPECT_THAT(names,
                testing::ElementsAre("remote", "name", "folder", "pid", "supervised", "version",
                                     "busy", "update", "warnings", "config_hash", "phone_test"));
    EXPECT_EQ((*status)["remote"]["state"].string_or(), "off");
    EXPECT_EQ(json::to_text((*status)["update"]), "null");
    EXPECT_EQ(json::to_text((*status)["phone_test"]), "null");
    EXPECT_EQ(json::to_text((*status)["warnings"]), R"(["one warning"])");
    EXPECT_FALSE((*status)["busy"].is_true());

    make_busy(1);
    EXPECT_TRUE((*json::parse(ask(control::Status{})))["busy"].is_true());
}

TEST_F(ControlHandler, ApprovesNoPhoneWithoutItsWords) {
    // The second entry is blank without being empty, so a check for an empty string alone would
    // let it through.
    for (const auto* words : {"", " \n"}) {
        EXPECT_EQ(ask(control::ApprovePhone{"AB12CD34", words}),
                  "error: Compare the six words on the new device, then approve it with them.");
    }
}

TEST_F(ControlHandler, StopsOnlyAnIdleHost) {
    EXPECT_EQ(ask(control::Stop{}), "null");
    // The handler answers and leaves the ending to its caller, so a second request can follow a
    // stop that was granted. Without a version, no pending update is needed.
    EXPECT_EQ(ask(control::StopForUpdate{}), "true");
    make_busy(1);
    EXPECT_EQ(ask(control::Stop{}), "error: " + std::string(busy_refusal));
    EXPECT_EQ(ask(control::StopForUpdate{}), "error: " + std::string(busy_refusal));
}

TEST_F(ControlHandler, AnUpdateWaitsForTheWorkToEnd) {
    // Naming a version ties the stop to an update. None is set yet, and below 1.2.4 does not match
    // the 1.2.3 being installed, so both are refused.
    EXPECT_EQ(ask(control::StopForUpdate{"1.2.3"}), "error: " + std::string(no_longer_pending));
    set_update(HostUpdate{.current = "1.2.2", .phase = phase::Installing{"1.2.3"}});
    EXPECT_EQ(ask(control::StopForUpdate{"1.2.4"}), "error: " + std::string(no_longer_pending));

    make_busy(2);
    // Subscribes before asking, so that the change made by the request is received below.
    auto changes = bridge.host_update.subscribe();
    // False means not yet, and is no error. The two working chats move the update from Installing
    // to Waiting with working at 2.
    EXPECT_EQ(ask(control::StopForUpdate{"1.2.3"}), "false");
    EXPECT_EQ(bridge.host_update.current(),
              (HostUpdate{.current = "1.2.2", .working = 2, .phase = phase::Waiting{"1.2.3"}}));
    EXPECT_EQ(changes.receive(), bridge.host_update.current());
    // The phase is Waiting by now, so the same request no longer finds an update being installed.
    EXPECT_EQ(ask(control::StopForUpdate{"1.2.3"}), "error: " + std::string(no_longer_pending));
}

TEST_F(ControlHandler, AnUpdateWaitsAWhileForWhatDevicesAskedOfTheAgents) {
    TaskGroup requests;
    Channel<bool> ended;
    const auto start_request = [&] {
        const bridge::ActionKey key{"account", "me", "phone", "a1"};
        const wire::RpcRequest stop = wire::request::StopSession{"chat"};
        // The action blocks until a value is sent on ended, which keeps it in flight for as long
        // as the test wants.
        bridge.agent_actions.begin(requests, key, stop, "r1", {}, [ended] {
            ended.receive();
            return Result<wire::RpcResult>(wire::result::StopSession{});
        });
    };
    /// Asks for the stop while time passes, a second at a time, and says how much it took.
    const auto stop_for_update = [&](const std::function<void(int)>& each_second) {
        std::promise<std::string> answer;
        auto answered = answer.get_future();
        // The request waits on the test clock, so it needs a thread of its own while this one
        // moves the clock. The thread is declared after the promise and is therefore joined before
        // the promise is destroyed.
        std::jthread asking([&] { answer.set_value(ask(control::StopForUpdate{})); });
        int seconds = 0;
        // Each pass takes up to 20 ms of real time for one second on the clock. The cap of 120
        // ends the loop after about 2.4 real seconds if no answer comes.
        while (answered.wait_for(20ms) != std::future_status::ready && seconds < 120) {
            // Called before the clock moves, starting with 0, so the call with 3 comes when three
            // seconds have passed.
            each_second(seconds++);
            clock.advance(1s);
        }
        return std::pair(answered.get(), seconds);
    };

    start_request();
    const auto [gave_up, waited] = stop_for_update([](int) {});
    EXPECT_EQ(gave_up, "error: An agent request is still running.");
    // A lower bound, because the clock may move on a little before the answer is noticed.
    EXPECT_GE(waited, 15);
    // Giving up does not end the request. The next stop waits for this same one.
    EXPECT_EQ(bridge.agent_actions.in_flight(), 1u);

    const auto [stopped, _] = stop_for_update([&](int second) {
        // Ends the request after three seconds, well within the 15 that the first attempt waited,
        // so this stop succeeds.
        if (second == 3) ended.send(true);
    });
    EXPECT_EQ(stopped, "true");
    EXPECT_EQ(bridge.agent_actions.in_flight(), 0u);
    // A plain stop does not wait for them.
    start_request();
    EXPECT_EQ(ask(control::Stop{}), "null");
    // Lets the second request end, as nothing else would wake it.
    ended.send(true);
}

TEST_F(ControlHandler, AnUpdateNeedsACopyThatCanUpdateItself) {
    // The refusal is expected where no release address is built in, so other builds skip this.
    if (!distribution::release_url.empty()) GTEST_SKIP() << "this build has a release address";
    set_update(HostUpdate{.current = "1.2.0", .phase = phase::Ready{"1.3.0"}});
    EXPECT_THAT(ask(control::Update{"1.3.0"}),
                HasSubstr("This copy of Pelko cannot update itself"));
    // A refused update must leave the phase at Ready, so that it can still be offered.
    EXPECT_EQ(bridge.host_update.current()->phase, wire::UpdatePhase(phase::Ready{"1.3.0"}));
}

TEST_F(ControlHandler, TakesTheResultOfAnUpdateForTheRunningVersion) {
    const wire::UpdateOutcome worked{.from = "1.0.0", .to = "1.1.0", .ok = true};
    // With no update under way the result is accepted, and creates no update state.
    EXPECT_EQ(ask(control::UpdateResult{worked}), "null");
    EXPECT_EQ(bridge.host_update.current(), std::nullopt);

    const HostUpdate running{.current = "1.1.0", .phase = phase::Installing{"1.1.0"}};
    set_update(running);
    // A success for 1.2.0 does not fit the running 1.1.0, so it is accepted but changes nothing.
    // The next one leads to 1.1.0 and turns Installing into Updated.
    EXPECT_EQ(ask(control::UpdateResult{{.from = "1.0.0", .to = "1.2.0", .ok = true}}), "null");
    EXPECT_EQ(bridge.host_update.current(), running);
    EXPECT_EQ(ask(control::UpdateResult{worked}), "null");
    EXPECT_EQ(bridge.host_update.current()->phase, wire::UpdatePhase(phase::Updated{"1.1.0"}));

    set_update(running);
    // A failed update leaves the old version running, so here it is from that equals the current
    // 1.1.0. The phase then names the version that failed, 1.2.0, and the reason.
    const wire::UpdateOutcome failed{.from = "1.1.0", .to = "1.2.0", .ok = false, .reason = "no"};
    EXPECT_EQ(ask(control::UpdateResult{failed}), "null");
    EXPECT_EQ(bridge.host_update.current()->phase, wire::UpdatePhase(phase::Failed{"1.2.0", "no"}));
}

TEST_F(ControlHandler, ProbesOnlyAConnectedHostWithAPhone) {
    EXPECT_EQ(ask(control::Probe{}), "error: The host is offline.");
    wire::RemoteDevice phone{.device_id = "p", .kind = wire::DeviceKind::Phone};
    bridge.account.status.update([](auto& status) {
        status.state = wire::RemoteState::Connected;
        // The one device is this host itself, a machine, which does not count as a phone.
        status.devices = {{.device_id = "m", .kind = wire::DeviceKind::Machine, .me = true}};
    });
    EXPECT_THAT(ask(control::Probe{}), HasSubstr("Pair a phone first"));

    bridge.account.status.update([&](auto& status) { status.devices.push_back(phone); });
    const std::string card = ask(control::Probe{});
    EXPECT_THAT(card, testing::StartsWith(R"("pelko-phone-test-)"));
    // Asking again while the first test card is unanswered gives the same card, not a second one.
    EXPECT_EQ(ask(control::Probe{}), card);
    const auto status = json::parse(ask(control::Status{}));
    // The status pairs the card with null, as nothing has answered it. The card text already has
    // its quotes.
    EXPECT_EQ(json::to_text((*status)["phone_test"]), "[" + card + ",null]");
}

TEST_F(ControlHandler, LeavesNoAccountWhileWorkIsUnderWay) {
    make_busy(1);
    EXPECT_EQ(ask(control::Leave{}),
              "error: Wait for active work to finish before leaving the account.");
}

TEST_F(ControlHandler, HealthSaysWhenTheProjectFolderCannotBeRead) {
    host.project = test.home / "gone";
    EXPECT_THAT(ask(control::Health{}), HasSubstr("The host cannot read the project folder."));
    host.project = test.home.path();
    // Looks for a shorter phrase than the check above, so that any other complaint about the
    // project folder fails too.
    EXPECT_THAT(ask(control::Health{}), testing::Not(HasSubstr("project folder")));
}

TEST(ActiveWork, CountsChatsOnceAndAnUndoOnlyAlone) {
    const auto card = [](std::string id, CardKind kind, std::optional<std::string> chat) {
        Card made = test::sample_card(std::move(id), kind);
        made.session_id = std::move(chat);
        return made;
    };
    AppState state;
    EXPECT_EQ(collect_active_work(state), 0);
    // An undo counts as 1 when nothing else is active. It stays set below, where it must add
    // nothing.
    state.can_undo = true;
    EXPECT_EQ(collect_active_work(state), 1);

    state.sessions.push_back({.id = "a", .state = SessionState::Working});
    state.sessions.push_back({.id = "b", .state = SessionState::Finished});
    // Chat a is working and has two cards, yet counts once. Chat b has finished, and its Finished
    // card does not count, so the total is 1.
    state.deck = {card("q", CardKind::Question, "a"), card("p", CardKind::Permission, "a"),
                  card("f", CardKind::Finished, "b")};
    EXPECT_EQ(collect_active_work(state), 1);
    // Skipped cards count as well. These belong to no chat, so each counts by itself: 1 + 2 = 3.
    state.skipped = {card("x", CardKind::Question, {}), card("y", CardKind::Question, {})};
    EXPECT_EQ(collect_active_work(state), 3);
}

}  // namespace
}  // namespace pelko::host
