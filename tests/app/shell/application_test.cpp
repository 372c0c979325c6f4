#include "app/shell/application.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "core/service/account_lock.h"
#include "tests/support/core/test_core.h"
#include "tests/support/desktop/windowless_desktop.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::shell {
namespace {

using test::eventually;
using test::must;

class ApplicationTest : public testing::Test {
protected:
    void start(bool at_login = false) {
        const auto listener = [this](std::string_view event, std::string_view payload) {
            if (event == "navigate") routes.send(std::string(payload));
        };
        application = must(Application::start(
            desktop, scratch.config, must(service::account_lock(scratch.config.data_home)),
            {.started_at_login = at_login, .listener = listener}));
    }

    test::UnseenWindow& window() { return desktop.windows.front(); }

    /// The reply's JSON text, or its error.
    std::string call(std::string name, json::Object arguments = {}, std::string label = "main") {
        const Channel<std::string> replies;
        application->commands().dispatch(
            {.name = std::move(name),
             .arguments = std::move(arguments),
             .window = std::move(label)},
            [replies](commands::Reply reply) {
                replies.send(reply ? std::get<commands::JsonText>(*reply).text
                                   : reply.error().message);
            });
        return *replies.receive();
    }

    test::TestClock clock;
    test::TestCore scratch;
    test::WindowlessDesktop desktop;
    Channel<std::string> routes;
    std::unique_ptr<Application> application;
};

TEST_F(ApplicationTest, TheNewestRouteWaitsForThePage) {
    start();
    call("open_main", {{"route", "/usage"}});
    call("open_main", {{"route", "/settings"}});
    EXPECT_FALSE(window().visible);
    EXPECT_EQ(desktop.presence, platform::Presence::Accessory);

    call("window_ready");
    EXPECT_TRUE(window().visible);
    EXPECT_EQ(desktop.presence, platform::Presence::Regular);
    EXPECT_EQ(routes.try_receive(), R"("/settings")");
    EXPECT_EQ(routes.size(), 0);
}

TEST_F(ApplicationTest, AStartAtLoginShowsTheWindowUntilSetUpIsDone) {
    start(true);
    call("window_ready");
    EXPECT_TRUE(window().visible);
}

TEST_F(ApplicationTest, ShowingOverridesAHidingThatIsUnderWay) {
    start();
    MainWindow& main = application->main_window();
    main.show();
    TaskGroup tasks;
    tasks
        .spawn("both in one turn",
               [&] {
                   main.schedule_hide();
                   main.show();
               })
        .join();
    tasks.spawn("after the hiding", [] {}).join();
    EXPECT_TRUE(window().visible);

    window().fullscreen = true;
    main.schedule_hide();
    EXPECT_TRUE(eventually([&] { return desktop.presence == platform::Presence::Accessory; }));
    EXPECT_FALSE(window().visible || window().fullscreen);
}

TEST_F(ApplicationTest, OnlyTheMainWindowMayAskForAFolder) {
    start();
    EXPECT_EQ(call("pick_folder", {{"title", "Choose"}}), "null");
    EXPECT_EQ(call("pick_folder", {{"title", "Choose"}}, "popout"),
              "Command pick_folder not allowed by ACL");
    EXPECT_EQ(call("start_dragging", {}, "other"), "Command start_dragging not allowed by ACL");
}

TEST_F(ApplicationTest, BytesCrossBothWaysButOnlyWithThePagesSecret) {
    start();
    application->commands().add("reverse", [](const commands::Call& call) {
        return commands::Bytes{{call.body->rbegin(), call.body->rend()}};
    });
    const auto& script = window().options.start_script;
    const std::string secret(text::split_last(script, R"("secret":")")->after.substr(0, 32));
    const std::string address = fmt::format("{}/{}/7", page_origin, secret);
    const auto messages = window().messages.emplace();

    window().events.on_message(R"({"id":6,"command":"app_version"})");
    must(window().events.on_request({.address = address, .body = std::string("\0\xff", 2)}));
    window().events.on_message(secret + R"({"id":7,"command":"reverse"})");

    std::string reply;
    while (!reply.starts_with(R"({"id")")) reply = *messages.receive();
    EXPECT_EQ(reply, R"({"id":7,"bytes":true})");
    EXPECT_EQ(must(window().events.on_request({.address = address})).body,
              std::string("\xff\0", 2));
    EXPECT_FALSE(window().events.on_request({.address = address}));
}

}  // namespace
}  // namespace pelko::shell
