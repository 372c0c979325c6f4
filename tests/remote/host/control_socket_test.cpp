/*
 * Runs a control server on a socket in a scratch data folder and talks to it through the real
 * client, a raw connection or another user's process. The server runs in a task group beside the
 * test, passes each request it accepts to a handler given by the test, and returns from serve once
 * a stop is carried out. The tests fix who is answered, what may run side by side, and when the
 * client of a stop returns. Lists filled by a handler are read after the requests that fill them
 * have ended.
 */
#include "remote/host/control_socket.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/channel.h"
#include "base/files.h"
#include "base/json/codec.h"
#include "base/runtime.h"
#include "tests/support/eventually.h"
#include "tests/support/other_user.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::host {
namespace {

namespace control = wire::control;

TEST(ControlSocket, AnswersOneLineForOneLineUntilAStopIsCarriedOut) {
    const test::Scratch data;
    // An ordinary file takes the socket's place. Binding to a path that exists fails, so open has
    // to clear it away first.
    data.write("control", "left behind by a host that died");
    auto server = test::must(ControlServer::open(data.path()));
    // The mask leaves the permission bits: read and write for the owner, nothing for others.
    EXPECT_EQ(test::must(files::status(data / "control")).permissions & 0777, 0600);

    std::vector<std::string> seen;
    bool refuse_stop = true;
    const ControlHandler handler = [&](const wire::ControlRequest& request) -> Result<json::Value> {
        seen.push_back(json::to_text(request));
        if (std::holds_alternative<control::Probe>(request)) return fail("The host is offline.");
        if (std::holds_alternative<control::StopForUpdate>(request)) return json::Value(false);
        // The exchange gives true once and leaves false, so the first Stop is refused and the
        // second is carried out.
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
    // Writes the line by hand, because the client can send nothing but well-formed requests.
    auto raw = test::must(connect_local(control_socket_path(data.path())));
    ASSERT_TRUE(raw.write_line("\"Launch\""));
    EXPECT_THAT(test::must(raw.read_line()).value_or(""),
                testing::StartsWith(R"({"error":"Not a control request: )"));

    // Neither a refused stop nor an update that has to wait ends the host.
    EXPECT_FALSE(send_control_request(data.path(), control::Stop{}));
    EXPECT_EQ(json::to_text(
                  test::must(send_control_request(data.path(), control::StopForUpdate{"2.0.0"}))),
              "false");
    // A false answer to StopForUpdate is a success, yet must not end serve as a granted stop does.
    EXPECT_TRUE(serving.is_running());
    EXPECT_EQ(json::to_text(test::must(send_control_request(data.path(), control::Stop{}))),
              R"({"answer":42})");
    // Returns once serve has ended, which also makes it sound to read seen below.
    serving.join();
    // Nothing listens any longer while the host shuts down.
    EXPECT_FALSE(files::exists(control_socket_path(data.path())));
    EXPECT_THAT(test::error_of(send_control_request(data.path(), control::Status{})),
                testing::StartsWith("The Pelko host is not running."));
    // The unknown "Launch" is absent, as it was turned away before the handler. So is the last
    // Status, which found no server.
    EXPECT_THAT(seen, testing::ElementsAre(R"("Status")", R"("Probe")", R"("Stop")",
                                           R"({"StopForUpdate":"2.0.0"})", R"("Stop")"));
}

// Whoever may write to the data folder can listen there in the host's place. Their host hears
// nothing of what this one is asked, and its answer is not taken for this one's.
TEST(ControlSocket, AsksNoHostOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to become another user";
    const test::Scratch scratch;
    // The other user has to be able to pass through the scratch folder to reach the shared one.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const Path shared = scratch.make_folder("shared");
    // Writable by everyone with the sticky bit set, as /tmp usually is, so another user can create
    // the data folder in it.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const Path data = shared / "pelko";
    // The canned answer is a valid one, so a client that took it would succeed and fail this test.
    test::OtherUsersSocket theirs(data,
                                  R"({"ok":{"answer":42}})"
                                  "\n",
                                  "control");
    ASSERT_EQ(theirs.failure(), "");

    EXPECT_EQ(
        test::error_of(send_control_request(data, control::Status{})),
        fmt::format("Another user listens on {}, not your Pelko host. Nothing was sent there.",
                    control_socket_path(data)));
    // No bytes arrived: the owner was checked before the request was written, not after the
    // answer.
    EXPECT_EQ(theirs.next_heard(), 0u);
}

TEST(ControlSocket, TheClientOfAStopGoesOnOnlyOnceTheHostHasEnded) {
    const test::Scratch data;
    auto server = test::must(ControlServer::open(data.path()));
    TaskGroup tasks;
    std::atomic<bool> shutting_down = false;
    Signal host_ended;
    tasks.spawn("host", [&] {
        // What serve returns is kept in stopped_by until this task ends. The client of the stop
        // must not return before then.
        auto stopped_by = server.serve([](const wire::ControlRequest&) -> Result<json::Value> {
            return json::Value(nullptr);
        });
        EXPECT_TRUE(stopped_by);
        // The host shuts down here, and still writes into the data folder.
        shutting_down = true;
        host_ended.wait();
    });
    std::atomic<bool> returned = false;
    tasks.spawn("stop", [&] {
        EXPECT_TRUE(send_control_request(data.path(), control::Stop{}));
        returned = true;
    });

    ASSERT_TRUE(test::eventually([&] { return shutting_down.load(); }));
    // Gives the client time to return too early. Without the pause the check below could pass just
    // because the client had not got that far.
    sleep_for(200ms);
    EXPECT_FALSE(returned);
    host_ended.raise();
    EXPECT_TRUE(test::eventually([&] { return returned.load(); }));
    tasks.stop();
}

TEST(ControlSocket, ServesConnectionsSideBySide) {
    const test::Scratch data;
    auto server = test::must(ControlServer::open(data.path()));
    Signal leave_may_end;
    std::vector<std::string> carried_out;
    const ControlHandler handler = [&](const wire::ControlRequest& request) -> Result<json::Value> {
        // Holds Leave open until the test allows it to end. It is recorded after the wait, so
        // carried_out shows the order in which requests finish.
        if (std::holds_alternative<control::Leave>(request)) leave_may_end.wait();
        carried_out.push_back(json::to_text(request));
        return json::Value(true);
    };
    TaskGroup tasks;
    tasks.spawn("control socket", [&] { server.serve(handler); });
    // Stays open and sends nothing for the whole test, so a server that read from one connection
    // at a time would hang on it.
    const Stream silent = test::must(connect_local(control_socket_path(data.path())));
    std::atomic<bool> left = false;
    tasks.spawn("leave", [&] {
        EXPECT_TRUE(send_control_request(data.path(), control::Leave{}));
        left = true;
    });

    // Neither a client that says nothing nor a request under way keeps the others waiting.
    const auto status =
        with_timeout(5s, [&] { return send_control_request(data.path(), control::Status{}); });
    ASSERT_TRUE(status);
    EXPECT_EQ(json::to_text(test::must(*status)), "true");
    EXPECT_FALSE(left);
    // Another change waits for the one under way.
    std::atomic<bool> enabled = false;
    tasks.spawn("enable", [&] {
        EXPECT_TRUE(send_control_request(data.path(), control::Enable{}));
        enabled = true;
    });
    // Time for Enable to finish wrongly while Leave still holds its turn.
    sleep_for(200ms);
    EXPECT_FALSE(enabled);
    leave_may_end.raise();
    EXPECT_TRUE(test::eventually([&] { return left.load() && enabled.load(); }));
    // Status came last of the first two but finished first. Enable finished after Leave, although
    // its handler waits for nothing.
    EXPECT_THAT(carried_out, testing::ElementsAre(R"("Status")", R"("Leave")", R"("Enable")"));
    tasks.stop();
}

TEST(ControlSocket, CarriesOutNoChangeThatWaitedBehindAStop) {
    const test::Scratch data;
    auto server = test::must(ControlServer::open(data.path()));
    std::atomic<bool> stopping = false;
    Signal stop_may_end;
    std::vector<std::string> carried_out;
    const ControlHandler handler = [&](const wire::ControlRequest& request) -> Result<json::Value> {
        if (std::holds_alternative<control::Stop>(request)) {
            // Tells the test that the stop has its turn, so that Enable is sent after it and has
            // to queue.
            stopping = true;
            stop_may_end.wait();
        }
        carried_out.push_back(json::to_text(request));
        return json::Value(nullptr);
    };
    TaskGroup tasks;
    const Task serving = tasks.spawn("control socket", [&] { server.serve(handler); });
    tasks.spawn("stop", [&] { EXPECT_TRUE(send_control_request(data.path(), control::Stop{})); });
    ASSERT_TRUE(test::eventually([&] { return stopping.load(); }));
    // It waits for its turn, which the stop's end must not hand on to it.
    tasks.spawn("enable", [&] { (void)send_control_request(data.path(), control::Enable{}); });
    // Lets Enable reach the server and wait there before the stop ends.
    sleep_for(200ms);
    stop_may_end.raise();
    serving.join();
    // Had the turn passed on when the stop ended, Enable would stand here too.
    EXPECT_THAT(carried_out, testing::ElementsAre(R"("Stop")"));
    tasks.stop();
}

TEST(ControlSocket, TurnsAwayAnotherUserBeforeHearingThem) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to become another user";
    const test::Scratch data;
    auto server = test::must(ControlServer::open(data.path()));
    // Past the file's own permissions, which keep everyone else out in the first place.
    ASSERT_TRUE(files::set_permissions(data.path(), 0755));
    // Lets the other user connect, so that the refusal comes from the server's check of who is
    // calling and not from the file system.
    ASSERT_TRUE(files::set_permissions(control_socket_path(data.path()), 0666));
    bool handled = false;
    TaskGroup tasks;
    tasks.spawn("control socket", [&] {
        server.serve([&](const wire::ControlRequest&) -> Result<json::Value> {
            handled = true;
            return json::Value(nullptr);
        });
    });
    // Six connections of the other user stay open and silent while the requests below are made.
    const test::SilentConnections strangers(control_socket_path(data.path()), 6);
    ASSERT_EQ(strangers.failure(), "");

    constexpr std::string_view refusal = "{\"error\":\"This host answers only its own user.\"}\n";
    EXPECT_EQ(test::ask_as_other_user(control_socket_path(data.path()), "\"Stop\"\n"), refusal);
    // The refusal comes even when nothing is sent, so the server does not wait for a request
    // before it turns a stranger away.
    EXPECT_EQ(test::ask_as_other_user(control_socket_path(data.path()), ""), refusal);
    // Has to come before the user's own Status, which does run the handler and sets this to true.
    EXPECT_FALSE(handled);
    const auto status =
        with_timeout(5s, [&] { return send_control_request(data.path(), control::Status{}); });
    EXPECT_TRUE(status && *status);
    // Nor does a storm of their connections keep the user waiting.
    const test::ConnectionStorm storm(control_socket_path(data.path()), 6);
    ASSERT_EQ(storm.failure(), "");
    // Asks several times, since a single answer could slip through between two of the storm's
    // connections.
    for (int asked = 0; asked < 5; ++asked) {
        const auto answer =
            with_timeout(5s, [&] { return send_control_request(data.path(), control::Status{}); });
        EXPECT_TRUE(answer && *answer) << asked;
    }
    // Amid it, one who has said all and hung up their end still hears why not.
    EXPECT_EQ(test::ask_as_other_user(control_socket_path(data.path()), "\"Stop\"\n",
                                      test::Then::FinishWritingAndRead),
              refusal);
    tasks.stop();
}

TEST(ControlSocket, SaysWhenNoHostListens) {
    const test::Scratch data;
    // No server was ever opened here, so there is no socket file. The message begins as it does
    // after a host has stopped.
    EXPECT_THAT(test::error_of(send_control_request(data.path(), control::Status{})),
                testing::StartsWith("The Pelko host is not running."));
}

}  // namespace
}  // namespace pelko::host
