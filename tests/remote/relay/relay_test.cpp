/*
 * Exercises the relay client's parsing of frames, tidying of join codes, building of account
 * paths, signed requests and reconnect delays. These are plain calls with fixed inputs, except for
 * the signed request, which goes to a small loopback server that hands out a nonce, hangs up on
 * the request that follows and records the nonce it carried.
 */
#include <gtest/gtest.h>

#include "remote/relay/connection.h"
#include "remote/relay/join_codes.h"
#include "tests/support/json_cases.h"
#include "tests/support/loopback_server.h"
#include "tests/support/results.h"

namespace pelko::relay {
namespace {

// Gives a refused frame a text of its own, so that read and refused frames fit in one table.
std::string described(std::string_view sketch) {
    const auto frame = parse_server_frame(test::json_text(sketch));
    return frame ? describe_frame(*frame) : "dropped";
}

TEST(Frames, AreReadLenientlyOrDroppedWhole) {
    // An array led by the name reads like the object, so `['members',4]` has head 4, but a number
    // as the name is refused. An unknown member does no harm, while a repeated name or text after
    // the frame loses all of it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{'t':'pong','x':1}", "Pong"},
        {"{'head':3,'t':'ready'} ", "Ready { head: 3 }"},
        {"{'t':'members','head':4}", "Members { head: 4 }"},
        {"['members',4]", "Members { head: 4 }"},
        {"[8,4]", "dropped"},
        {"{'t':5,'head':4}", "dropped"},
        {"{'t':'msg','env':'e','sig':'s','queuedAt':null,'serverNow':5}",
         R"(Msg { env: "e", sig: "s", queued_at: None, server_now: Some(5) })"},
        {"{'t':'ready'}", "dropped"},
        {"{'t':'ready','head':-1}", "dropped"},
        {"{'t':'pong','t':'pong'}", "dropped"},
        {"{'t':'pong'}x", "dropped"},
        {"{'t':'sent','ref':'1','ids':[],'rejected':[{'index':0}]}", "dropped"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(described(text), expected) << text;
}

TEST(Frames, APreviewMustKeepToItsSizes) {
    const auto is_read = [](size_t from, size_t session, uint32_t seq, size_t box) {
        const auto text = [](size_t size) { return std::string(size, 'a'); };
        // The frame is built directly and written out, so its sizes are judged when the text is
        // read back.
        const ServerFrame frame = server::Preview{text(from), text(session), seq, text(box)};
        return parse_server_frame(json::to_text(frame)).has_value();
    };
    EXPECT_TRUE(is_read(32, 32, 1, 28));
    EXPECT_TRUE(is_read(32, 32, 1, 43'719));
    EXPECT_FALSE(is_read(31, 32, 1, 28));
    EXPECT_FALSE(is_read(32, 33, 1, 28));
    EXPECT_FALSE(is_read(32, 32, 0, 28));
    EXPECT_FALSE(is_read(32, 32, 1, 27));
    EXPECT_FALSE(is_read(32, 32, 1, 43'720));
}

TEST(JoinCodes, ForgiveWhatPeopleMistype) {
    EXPECT_EQ(display_join_code(" abcd efgh "), "ABCD-EFGH");
    // `o` and `O` become 0, `l` and `i` become 1, and the hyphen and `ä` vanish, which leaves 0,
    // 1, 1, 1, 0.
    EXPECT_EQ(display_join_code("o1l-iOä"), "01110");
    EXPECT_EQ(format_pairing_code("a1", "ab12-cd34", "https://relay.example:8443/r//"),
              "pelko://join?a=a1&c=AB12CD34&r=https%3A%2F%2Frelay.example%3A8443%2Fr");
}

TEST(AccountPath, TakesOnlyPlainSegments) {
    EXPECT_EQ(account_path("a1", {"blobs", "b-1_x.y"}).value(), "/v1/accounts/a1/blobs/b-1_x.y");
    for (const auto* id : {"", ".", "..", "a/b", "a?b", "a#b", "%2e%2e", "a b", "a\nb"}) {
        EXPECT_FALSE(account_path(id, {"devices"})) << id;
        EXPECT_FALSE(account_path("a1", {"blobs", id})) << id;
    }
}

/// A relay on loopback that gives out a new nonce for each challenge on a connection that it keeps,
/// and hangs up on every other request without answering it.
class HangingUpRelay {
public:
    /// The nonce of each signed request that came in.
    std::vector<std::string> nonces_used;

private:
    void serve(Stream& stream) {
        constexpr std::string_view nonce_header = "X-Pelko-Nonce: ";
        // `value_or` turns a failed read into the end of the stream, so both end the loop. Bodies
        // are not read: one sent with a challenge would be taken for the next request line.
        while (auto request_line = stream.read_line().value_or(std::nullopt)) {
            std::string nonce;
            while (auto header = stream.read_line().value_or(std::nullopt)) {
                if (header->starts_with(nonce_header)) nonce = header->substr(nonce_header.size());
                if (header->empty() || *header == "\r") break;
            }
            if (!request_line->starts_with("POST /v1/accounts/a/challenges")) {
                nonces_used.push_back(nonce.substr(0, nonce.find('\r')));
                return;
            }
            const std::string body = fmt::format(R"({{"nonce":"n{}"}})", ++challenges_);
            test::must(stream.write(
                fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body)));
        }
    }

    int challenges_ = 0;
    // Members are built in order and destroyed in reverse, so the server has to stand after the
    // nonces and the counter that `serve` uses, and before `base`, which needs its URL.
    test::LoopbackServer server_{[this](Stream& stream) { serve(stream); }};

public:
    const std::string base = server_.url();
};

TEST(SignedRequest, GoesOutOnceAndLeavesTheCallerToDecide) {
    const HangingUpRelay relay;
    const Member member{.api = relay_api_new(relay.base),
                        .keys = {.signing = crypto::SigningKey(crypto::SecretKey::random()),
                                 .box = crypto::BoxKey(crypto::SecretKey::random())},
                        .account = "a"};
    const auto sent = send_signed_request(member, {.method = "GET", .path = "/v1/accounts/a/x"});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(),
              "could not reach the relay: the server closed the connection without answering");
    // A single entry shows that the request was not sent again, and `n1` that it used the first
    // challenge.
    EXPECT_EQ(relay.nonces_used, std::vector<std::string>{"n1"});
}

TEST(ReconnectDelay, FillsALimitThatDoublesUpToHalfAMinute) {
    // The limit is 500 ms doubled per earlier attempt: 5 gives 16 s, and 6 would give 32 s but is
    // cut to 30 s. At `UINT32_MAX` the count stays put, as wrapping to 0 would bring back the
    // shortest limit.
    const std::pair<uint32_t, Duration> limits[] = {
        {0, 500ms}, {5, 16s}, {6, 30s}, {UINT32_MAX, 30s}};
    for (const auto& [before, limit] : limits) {
        std::set<Duration> delays;
        for (int round = 0; round < 200; ++round) {
            uint32_t attempts = before;
            delays.insert(reconnect_delay(attempts));
            ASSERT_EQ(attempts, before == UINT32_MAX ? before : before + 1);
        }
        // The delays vary, so 200 draws have to reach both the lowest and the highest quarter of
        // the range.
        EXPECT_LT(*delays.begin(), limit / 4);
        EXPECT_GT(*delays.rbegin(), limit * 3 / 4);
        EXPECT_LE(*delays.rbegin(), limit);
    }
}

}  // namespace
}  // namespace pelko::relay
