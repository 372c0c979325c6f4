#include "remote/host/control_socket.h"

#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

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
    // Nothing listens any longer while the host shuts down.
    EXPECT_FALSE(files::exists(control_socket_path(data.path())));
    EXPECT_THAT(test::error_of(send_control_request(data.path(), control::Status{})),
                testing::StartsWith("The Pelko host is not running."));
    EXPECT_THAT(seen, testing::ElementsAre(R"("Status")", R"("Probe")", R"("Stop")",
                                           R"({"StopForUpdate":"2.0.0"})", R"("Stop")"));
}

/// Connects as another user, sends a request and reads the reply, in a child process. Only plain
/// system calls run after the fork.
std::string ask_as_other_user(const Path& socket, uid_t user) {
    int reply_pipe[2];
    if (pipe(reply_pipe) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(reply_pipe[0]);
        if (setgid(user) != 0 || setuid(user) != 0) _exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{.sun_family = AF_UNIX};
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
        constexpr std::string_view request = "\"Stop\"\n";
        if (write(fd, request.data(), request.size()) < 0) _exit(4);
        char buffer[512];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
            if (write(reply_pipe[1], buffer, size_t(got)) < 0) _exit(5);
        }
        _exit(0);
    }
    close(reply_pipe[1]);
    std::string reply;
    char buffer[512];
    for (ssize_t got; (got = read(reply_pipe[0], buffer, sizeof buffer)) > 0;) {
        reply.append(buffer, size_t(got));
    }
    close(reply_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? reply
               : fmt::format("the child failed with {}", status);
}

TEST(ControlSocket, AnswersNoOtherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to become another user";
    const test::Scratch data;
    auto server = test::must(ControlServer::open(data.path()));
    // Past the file's own permissions, which keep everyone else out in the first place.
    ASSERT_TRUE(files::set_permissions(data.path(), 0755));
    ASSERT_TRUE(files::set_permissions(control_socket_path(data.path()), 0666));
    bool handled = false;
    TaskGroup tasks;
    tasks.spawn("control socket", [&] {
        server.serve([&](const wire::ControlRequest&) -> Result<json::Value> {
            handled = true;
            return json::Value(nullptr);
        });
    });
    constexpr uid_t nobody = 65534;
    EXPECT_EQ(ask_as_other_user(control_socket_path(data.path()), nobody),
              "{\"error\":\"This host answers only its own user.\"}\n");
    EXPECT_FALSE(handled);
    tasks.stop();
}

TEST(ControlSocket, SaysWhenNoHostListens) {
    const test::Scratch data;
    EXPECT_THAT(test::error_of(send_control_request(data.path(), control::Status{})),
                testing::StartsWith("The Pelko host is not running."));
}

}  // namespace
}  // namespace pelko::host
