/*
 * Runs the client against a small loopback server that counts connections opened, connections
 * ended and requests left unanswered. The tests read those counters to see what the client did
 * with its connection, which its results alone would not show.
 */
#include "base/http/client.h"

#include <gtest/gtest.h>

#include "base/channel.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_server.h"
#include "tests/support/results.h"

namespace pelko::http {
namespace {

using test::must;

/// A server on loopback that redirects "/moved", never answers "/silent", and otherwise sends
/// digits.
class HttpClient : public testing::Test {
protected:
    // Declared before the server so that they outlive it, as its handler changes them through
    // this.
    std::atomic<int> opened = 0, ended = 0, unanswered = 0;
    const Client client;

private:
    void serve(Stream& stream) {
        ++opened;
        // A failed read and the end of the stream both end the loop. Header lines match no branch
        // and are passed over.
        while (auto line = stream.read_line().value_or(std::nullopt)) {
            if (line->starts_with("GET /silent")) {
                ++unanswered;
            } else if (line->starts_with("GET /moved")) {
                must(
                    stream.write("HTTP/1.1 302 Found\r\nLocation: /\r\nContent-Length: 0\r\n\r\n"));
            } else if (line->starts_with("GET")) {
                must(stream.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"));
            }
        }
        ++ended;
    }

    test::LoopbackServer server_{[this](Stream& stream) { serve(stream); }};

protected:
    const std::string base = server_.url();
};

TEST_F(HttpClient, FollowsARedirectOnlyWhenAskedAndKeepsItsConnection) {
    EXPECT_EQ(must(client.send({.url = base + "/moved"})).status, 302);
    EXPECT_EQ(must(client.send({.url = base + "/moved", .max_redirects = 1})).body, "0123456789");
    // Three requests in all, one of them from following the redirect, went over a single
    // connection.
    EXPECT_EQ(opened, 1);
}

TEST_F(HttpClient, LimitsABodyOrHandsItToASink) {
    EXPECT_EQ(must(client.send({.url = base, .body_limit = 10})).body.size(), 10);
    EXPECT_EQ(client.send({.url = base, .body_limit = 9}).error().code, EMSGSIZE);

    std::string taken;
    // Returns false for a piece that is not empty; the request still succeeds with status 200.
    const auto take_one_piece = [&](std::string_view piece) { return (taken = piece).empty(); };
    EXPECT_EQ(must(client.send({.url = base, .body_sink = take_one_piece})).status, 200);
    EXPECT_TRUE(taken.starts_with("0"));
}

TEST_F(HttpClient, CancellingTheTaskCutsTheConnection) {
    TaskGroup caller;
    caller.spawn("request", [&] {
        std::ignore = client.send({.url = base + "/silent", .timeout = 1h});
        ADD_FAILURE() << "the request went on";
    });
    // Stopping before the server has the request could leave no connection to cut. The hour's
    // timeout cannot be what ends it.
    ASSERT_TRUE(test::eventually([&] { return unanswered == 1; }));
    caller.stop();
    EXPECT_TRUE(test::eventually([&] { return ended == 1; }));
}

TEST_F(HttpClient, SpeaksNothingButHttp) {
    EXPECT_FALSE(client.send({.url = "file:///etc/hostname"}));
}

}  // namespace
}  // namespace pelko::http
