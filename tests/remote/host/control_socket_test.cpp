#include "remote/host/control_socket.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "base/json/codec.h"
#include "base/runtime.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::host {
namespace {

namespace control = wire::control;

TEST(ControlSocket, AnswersOneLineForOneLineUntilAStopIsCarriedOut) {
    const test::Scratch data;
    data.write("control", "left behind by a host that died");
    auto server = test::must(ControlServer::open(data.path()));
    EXPECT_EQ(test::must(files::status(data / "control")).permissions & 0777, 0600);

    std::vector<std::string> seen;
    bool refuse_stop = true;
    const ControlHandler handler = [&](const wire::ControlRequest& request) -> Result<json::Value> {
        seen.push_back(json::to_text(request));
        if (std::holds_alternative<control::Probe>(request)) return fail("The host is offline.");
        if (std::holds_alternative<control::StopForUpdate>(request)) return json::Value(false);
        if (std::holds_alternative<control::Stop>(request) && std::exchange(refuse_stop, false)) {
            return fail("Work is active.");
        }
        return json::Object{{"answer", 42}};
    };
    TaskGroup tasks;
    const Task serving = tasks.spawn("control socket", [&] { server.serve(handler); });

    EXPECT_EQ(json::to_text(test::must(send_control_request(data.path(), control::Status{}))),
              R"({"answer":42})");
    EXPECT_EQ(test::error_of(send_control_request(data.path(), control::Probe{})),
              "The host is offline.");
    auto raw = test::must(connect_local(control_socket_path(data.path())));
    ASSERT_TRUE(raw.write_line("\"Launch\""));
    EXPECT_THAT(test::must(raw.read_line()).value_or(""),
                testing::StartsWith(R"({"error":"Not a control request: )"));

    // Neither a refused stop nor an update that has to wait ends the host.
    EXPECT_FALSE(send_control_request(data.path(), control::Stop{}));
    EXPECT_EQ(json::to_text(
                  test::must(send_control_request(data.path(), control::StopForUpdate{"2.0.0"}))),
              "false");
    EXPECT_TRUE(serving.is_running());
    EXPECT_EQ(json::to_text(test::must(send_control_request(data.path(), control::Stop{}))),
              R"({"answer":42})");
    serving.join();
    EXPECT_THAT(seen, testing::ElementsAre(R"("Status")", R"("Probe")", R"("Stop")",
                                           R"({"StopForUpdate":"2.0.0"})", R"("Stop")"));
}

TEST(ControlSocket, SaysWhenNoHostListens) {
    const test::Scratch data;
    EXPECT_THAT(test::error_of(send_control_request(data.path(), control::Status{})),
                testing::StartsWith("The Pelko host is not running."));
}

}  // namespace
}  // namespace pelko::host
