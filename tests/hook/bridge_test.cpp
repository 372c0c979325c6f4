/*
 * Runs the hook program as a bridge between two servers that the test plays: the application's
 * local socket, and a language server on a loopback port. A line from the application holds an id,
 * then pairs of path and body, parted by tabs; the bridge turns it into HTTP posts and answers
 * with one line of JSON. The fixture tests follow that path through real sockets and processes.
 * The last two tests call the request handler and the response parser directly, with no process or
 * socket.
 */
#include "hook/bridge.h"

#include <netinet/in.h>
#include <poll.h>

#include "base/text.h"
#include "tests/hook/hook_fixture.h"

namespace pelko::hook {
namespace {

using test::must;

const std::string service = "exa.language_server_pb.LanguageServerService/";

/// Plays the language server too.
class HookBridge : public test::HookFixture {
protected:
    // The port is left at zero, so the system picks a free one, and `getsockname` reads it back
    // for `bridge_command`. Both servers listen before a test starts the bridge, so its first
    // connection finds them there.
    void SetUp() override {
        sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t size = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        ASSERT_EQ(::bind(server_.get(), generic, size), 0);
        ASSERT_EQ(::listen(server_.get(), 8), 0);
        ASSERT_EQ(::getsockname(server_.get(), generic, &size), 0);
        port = ntohs(address.sin_port);
        start_application();
    }

    Command bridge_command(std::string_view host) const {
        return hook_command({"antigravity", "bridge"},
                            {{"ANTIGRAVITY_LS_ADDRESS", fmt::format("{}:{}", host, port)},
                             {"ANTIGRAVITY_CSRF_TOKEN", "secret"},
                             {"PELKO_INTERNAL", "1"}});
    }

    /// The next HTTP request, whose body is "{}".
    Request next_call() {
        // The body marks the end of the request, so a call with a body other than "{}" would not
        // be recognised as complete here.
        return soon([&] {
            wait_readable(server_.get());
            Request call{
                Stream(Descriptor(::accept4(server_.get(), nullptr, nullptr, SOCK_CLOEXEC))), ""};
            while (!call.line.ends_with("{}")) call.line += must(call.connection.read_some());
            return call;
        });
    }

    // Takes the call by value, so its connection ends with this function. The responses sent here
    // give no length, and that end is what completes them.
    static void respond(Request call, std::string_view response) {
        must(call.connection.write(response));
    }

    // A failed poll gives -1 and counts as a call too, so it cannot pass for silence.
    bool is_called() const {
        pollfd waiting{server_.get(), POLLIN, 0};
        return ::poll(&waiting, 1, 0) != 0;
    }

    int port = 0;

private:
    Descriptor server_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
};

TEST_F(HookBridge, RelaysCallsSideBySide) {
    auto bridge = start(bridge_command("localhost"));
    auto [app, hello] = next_request();
    // The build in the greeting is the program file's modification time in hexadecimal: whole
    // seconds, then the rest in clock ticks. With nanosecond ticks, 1.5 seconds would read
    // "1.1dcd6500".
    const auto built =
        must(files::status(test::built_program("pelko-hook"))).modified.time_since_epoch();
    EXPECT_EQ(
        hello,
        fmt::format(
            R"({{"v":1,"agent":"antigravity","mode":"bridge","build":"{:x}.{:x}","event":null}})",
            built / 1s, (built % 1s).count()));

    // This line ends in "\r\n", yet the expected length is 2: the carriage return is no part of
    // the body.
    must(app.write("slow\t" + service + "StartCascade\t{}\r\n"));
    auto slow = next_call();
    EXPECT_EQ(slow.line, fmt::format("POST /{}StartCascade HTTP/1.1\r\n"
                                     "Host: localhost:{}\r\n"
                                     "Content-Type: application/json\r\n"
                                     "Connect-Protocol-Version: 1\r\n"
                                     "x-codeium-csrf-token: secret\r\n"
                                     "Content-Length: 2\r\n"
                                     "Connection: close\r\n\r\n{{}}",
                                     service, port));

    // The slow call is still unanswered, so a bridge that made its calls one after another would
    // never send this one, and `next_call` would time out.
    must(app.write_line("quick\t" + service + "GetModelResponse\t{}"));
    respond(next_call(), "HTTP/1.1 204 No Content\r\n\r\n");
    EXPECT_EQ(next_line(app), R"({"id":"quick","ok":false,"status":204,"first":"","last":""})");
    EXPECT_EQ(next_line(bridge.errors), "pelko bridge: GetModelResponse answered 204");

    // The body holds a raw line break, which must come back escaped, or the application would read
    // one reply as two lines.
    respond(std::move(slow), "HTTP/1.1 200 OK\r\n\r\n\"\n\x1b");
    EXPECT_EQ(next_line(app),
              R"({"id":"slow","ok":true,"status":200,"first":"\"\n\u001b","last":"\"\n\u001b"})");
}

TEST_F(HookBridge, SendsTheTokenOnlyToLoopbackAddresses) {
    // A connection to this address would reach the test's server.
    auto bridge = start(bridge_command("0.0.0.0"));
    auto app = next_request().connection;
    must(app.write_line("1\t" + service + "StartCascade\t{}"));
    EXPECT_EQ(next_line(app), R"({"id":"1","ok":false,"status":0,"first":"","last":""})");
    // Checked after the reply has arrived, when the bridge is done with the call; any earlier, a
    // connection could still be on its way.
    EXPECT_FALSE(is_called());
}

TEST_F(HookBridge, ReconnectsUntilItsParentHasGone) {
    auto shell = start(under_shell(bridge_command("127.0.0.1")));
    auto first = next_request();
    // This byte is not valid UTF-8. The bridge drops the connection over it, then connects anew
    // with the same greeting.
    must(first.connection.write_line("\xFF"));
    EXPECT_EQ(next_line(first.connection), "(closed)");

    auto second = next_request();
    EXPECT_EQ(second.line, first.line);
    ::kill(shell.pid(), SIGKILL);
    EXPECT_EQ(next_line(second.connection), "(closed)");
    // The bridge shares the shell's output pipe, so the pipe closes only once the bridge has
    // exited as well, not just the killed shell.
    EXPECT_EQ(next_line(shell.output), "(closed)");
}

TEST(HookBridgeRequest, MakesCallsInTurnUntilOneFails) {
    // "@" stands for an allowed path. The server echoes a body, and fails on "fail".
    const std::pair<std::string, std::string_view> cases[] = {
        {"a", R"("ok":false,"status":0,"first":"","last":"bad request")"},
        {"a\t@\tx\t@", R"("ok":false,"status":0,"first":"","last":"bad request")"},
        {"a\t@\t", R"("ok":true,"status":200,"first":"","last":"")"},
        {"a\t@\tx\t@/../Other\ty", R"("ok":false,"status":0,"first":"x","last":"not allowed")"},
        {"a\t@\tx\t@\tfail\t@\tz", R"("ok":false,"status":500,"first":"x","last":"fail")"},
        {"a\t@\t\"{cascadeId}\"", R"("ok":false,"status":0,"first":"","last":"no conversation")"},
        {"a\t@\t\"cascadeId\":\"c.1\"\t@\t\"{cascadeId}\"",
         R"("ok":false,"status":0,"first":"\"cascadeId\":\"c.1\"","last":"no conversation")"},
        {"a\t@\t\"cascadeId\" : \"C_1\"\t@\tx\t@\t\"{cascadeId}\"+\"{cascadeId}\"",
         R"("ok":true,"status":200,"first":"\"cascadeId\" : \"C_1\"","last":"\"C_1\"+\"C_1\"")"},
    };
    const auto echo = [](std::string_view, std::string_view body) {
        return HttpResponse{std::uint16_t(body == "fail" ? 500 : 200), std::string(body)};
    };
    for (const auto& [line, members] : cases) {
        const auto answer =
            handle_bridge_request(text::replace_all(line, "@", service + "StartCascade"), echo);
        EXPECT_EQ(answer, fmt::format("{{\"id\":\"a\",{}}}\n", members)) << line;
    }
    // With an id that is empty, has a space or is 65 characters long, there is no answer at all,
    // rather than "bad request".
    for (const auto& id : {std::string(), std::string("a b"), std::string(65, 'a')}) {
        EXPECT_EQ(handle_bridge_request(id + "\tpath\tbody", echo), std::nullopt) << id;
    }
}

TEST(HookBridgeResponse, ReadsPlainAndChunkedBodies) {
    const std::string chunked = "HTTP/1.1 200 OK\r\ntransfer-Encoding : Chunked\r\n\r\n";
    // The stated length of 1 does not cut the plain body. In the chunked one, "A" means ten bytes,
    // so the line break within "0123\r\n6789" is data; the extension and the trailer are dropped.
    // The rest give an empty response: no closing chunk, a size beyond the bytes present, a size
    // that is no number, a status too big for 16 bits, and headers without their blank line.
    const std::pair<std::string, HttpResponse> cases[] = {
        {"HTTP/1.1 403 No\r\nContent-Length: 1\r\n\r\nab\xFF", {403, "ab\uFFFD"}},
        {chunked + "2;x=y\r\nab\r\nA\r\n0123\r\n6789\r\n0\r\nTrailer: x", {200, "ab0123\r\n6789"}},
        {chunked + "2\r\nab\r\n", {}},
        {chunked + "ffffffffffffffff\r\nab\r\n0\r\n", {}},
        {chunked + "x\r\n", {}},
        {"HTTP/1.1 65536 Odd\r\n\r\n", {}},
        {"HTTP/1.1 200 OK\r\n", {}},
    };
    for (const auto& [bytes, response] : cases) {
        EXPECT_EQ(parse_http_response(bytes), response) << bytes;
    }
}

}  // namespace
}  // namespace pelko::hook
