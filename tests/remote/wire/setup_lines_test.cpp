/*
 * Tests the line protocol between a setup program and the interface that shows its questions.
 * Small predicates judge account words, sign-in addresses and tokens; messages and replies travel
 * on marked lines that carry a token. A message is first parsed and then checked against its kind
 * and the expected account words, and the tests tell the outcomes apart by their error text.
 */
#include "remote/wire/setup_lines.h"

#include <gmock/gmock.h>

#include "base/json/kind.h"
#include "tests/support/json_cases.h"
#include "tests/support/results.h"

namespace pelko::wire {
namespace {

using test::error_of;
using test::json_text;

constexpr std::string_view words = "amber brook cedar delta ember frost";
constexpr std::string_view token = "0123456789abcdef0123456789ABCDEF";

// Runs both stages in the order they depend on: only a message that parses can be checked. The
// checking stage compares against `words`, so fingerprints in the sketches have to match that
// constant to pass.
std::string check(std::string_view sketch) {
    const auto message = parse_setup_message(json_text(sketch));
    if (!message) return message.error().message;
    const auto checked = check_setup_message(*message, words);
    return checked ? "ok" : checked.error().message;
}

TEST(SetupLines, TellsAccountWords) {
    EXPECT_TRUE(is_account_words(words));
    // A word may have 1 to 16 letters: this one ends with 16, and the list below has one with 17.
    // The count of six, single spaces and lower case are just as strict.
    EXPECT_TRUE(is_account_words("a b c d e abcdefghijklmnop"));
    for (std::string_view bad :
         {"amber brook cedar delta ember", "amber brook cedar delta ember frost x",
          "amber  brook cedar delta ember frost", " amber brook cedar delta ember frost",
          "Amber brook cedar delta ember frost", "amber brook cedar delta ember abcdefghijklmnopq",
          "amber brook cedar delta ember fr0st", "amber brook cedar delta ember frost "}) {
        EXPECT_FALSE(is_account_words(bad)) << bad;
    }
}

TEST(SetupLines, TellsSignInAddressesAndTokens) {
    EXPECT_TRUE(is_sign_in_url("https://example.test/device?code=1"));
    EXPECT_TRUE(is_sign_in_url("http://127.0.0.1:9/x"));
    // Besides other schemes, blanks and control characters anywhere in the address are refused,
    // including those beyond ASCII such as U+00A0 and U+0085.
    for (std::string_view bad : {"ftp://x", "https://a b", "https://a\tb", "https://a\x7f",
                                 "https://a\u00a0b", "https://a\u0085b", "javascript:alert(1)"}) {
        EXPECT_FALSE(is_sign_in_url(bad)) << bad;
    }
    EXPECT_TRUE(is_sign_in_url("https://" + std::string(setup_line_limit - 8, 'a')));
    EXPECT_FALSE(is_sign_in_url("https://" + std::string(setup_line_limit - 7, 'a')));

    EXPECT_TRUE(is_setup_token(token));
    EXPECT_FALSE(is_setup_token(token.substr(1)));
    EXPECT_FALSE(is_setup_token(std::string(token) + "0"));
    EXPECT_FALSE(is_setup_token("g123456789abcdef0123456789abcdef"));
}

TEST(SetupLines, WritesMessagesOnALineOfTheirOwnAndReadsReplies) {
    // The leading line break keeps the marker at the start of a line even if other output stopped
    // in the middle of one.
    EXPECT_EQ(setup_message_line(token, {{"kind", "progress"}, {"label", "x"}}),
              fmt::format("\nPELKO_UI:{}:{{\"kind\":\"progress\",\"label\":\"x\"}}\n", token));
    EXPECT_EQ(read_setup_reply(token, fmt::format("PELKO_REPLY:{}:1,3\r\n", token)), "1,3");
    // An empty reply is still a reply and differs from `nullopt`, which means that the line is no
    // reply to this token.
    EXPECT_EQ(read_setup_reply(token, fmt::format("PELKO_REPLY:{}:\n", token)), "");
    EXPECT_EQ(read_setup_reply(token, "PELKO_REPLY:ffffffffffffffffffffffffffffffff:y\n"),
              std::nullopt);
    EXPECT_EQ(read_setup_reply(token, "y\n"), std::nullopt);
}

TEST(SetupLines, TakesTheMessagesOfEachKindWithTheirMembers) {
    const std::string login_url = "'url':'https://example.test/login'";
    // These show what is tolerated: blanks after the object, unknown members, an empty `status`,
    // an `expiresAt` of 0, and null for an `error` that is not set. A login comes with either a
    // `label` or a `userCode`.
    const auto accepted = {
        "{'kind':'progress','label':'x'} \t\r\n",
        "{'kind':'text','label':'Name','value':'desk','extra':[1]}",
        "{'kind':'confirm','label':'Go?','defaultYes':false}",
        "{'kind':'agents','agents':[{'id':'claude','name':'Claude "
        "Code','status':'ready','selected':true},"
        "{'id':'codex','name':'Codex','status':'','selected':false},"
        "{'id':'antigravity','name':'Antigravity','status':'','selected':false}]}",
        "{'kind':'join','fingerprint':'amber brook cedar delta ember "
        "frost','code':'AB12cd34','expiresAt':0}",
        "{'kind':'login','agent':'claude','url':'https://example.test/login','label':'Paste the "
        "code'}",
        "{'kind':'login','agent':'codex','url':'https://example.test/login','userCode':'ABCD-1234',"
        "'error':null}",
        "{'kind':'login','agent':'codex','url':'https://example.test/"
        "login','userCode':'A','error':'Try again'}",
        "{'kind':'account','fingerprint':'amber brook cedar delta ember frost'}",
        "{'kind':'verified','fingerprint':'amber brook cedar delta ember "
        "frost','phoneTestUnconfirmed':true}",
    };
    for (const auto* sketch : accepted) EXPECT_EQ(check(sketch), "ok") << sketch;
}

TEST(SetupLines, RefusesMessagesThatBreakTheirKind) {
    const std::string unexpected(unexpected_setup_response);
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"not json", "Invalid setup response."},
        {"{'kind':'progress','label':'\xff'}", "Invalid setup response."},
        {"[1]", unexpected},
        {"{'label':'x'}", unexpected},
        {"{'kind':'shell','label':'x'}", unexpected},
        {"{'kind':'progress'}", unexpected},
        {"{'kind':'text','label':'x'}", unexpected},
        {"{'kind':'confirm','label':'x','defaultYes':'yes'}", unexpected},
        {"{'kind':'agents','agents':[{'id':'a','name':'b','status':'c','selected':true},"
         "{'id':'a','name':'b','status':'c','selected':true}]}",
         unexpected},
        {"{'kind':'join','fingerprint':'amber brook cedar delta ember frost','code':'AB12cd3',"
         "'expiresAt':1}",
         unexpected},
        {"{'kind':'join','fingerprint':'amber brook cedar delta ember frost','code':'AB12cd34',"
         "'expiresAt':-1}",
         unexpected},
        {"{'kind':'join','fingerprint':'amber brook cedar delta ember frost','code':'AB12cd34',"
         "'expiresAt':1.5}",
         unexpected},
        {"{'kind':'join','fingerprint':'amber brook','code':'AB12cd34','expiresAt':1}", unexpected},
        {"{'kind':'login','agent':'claude','url':'https://x','label':'a','userCode':'b'}",
         unexpected},
        {"{'kind':'login','agent':'claude','url':'https://x'}", unexpected},
        {"{'kind':'login','agent':'claude','url':'file:///etc','label':'a'}", unexpected},
        {"{'kind':'login','agent':'claude','url':'https://x','label':''}", unexpected},
        {"{'kind':'login','agent':'claude','url':'https://x','label':'a\\u0007'}", unexpected},
        {"{'kind':'login','agent':'claude','url':'https://x','label':'a','error':''}", unexpected},
        {"{'kind':'verified','fingerprint':'amber brook cedar delta ember frost',"
         "'phoneTestUnconfirmed':1}",
         unexpected},
        {"{'kind':'account','fingerprint':'amber brook cedar delta ember flame'}",
         account_words_differ},
        {"{'kind':'verified'}", account_words_differ},
    };
    for (const auto& [sketch, error] : cases) EXPECT_EQ(check(sketch), error) << sketch;
}

TEST(SetupLines, RefusesNestingBeyondItsLimit) {
    // The object itself counts as one level, so `depth - 1` arrays go inside it. `depth` must be
    // at least 1, or the subtraction would wrap around.
    const auto nested = [](size_t depth) {
        return "{'kind':'progress','label':'x','deep':" + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    // The deepest message allowed still passes, as the unknown member `deep` is ignored; one more
    // level fails in parsing, before the kind is looked at.
    EXPECT_EQ(check(nested(size_t(json::max_depth))), "ok");
    EXPECT_EQ(check(nested(size_t(json::max_depth) + 1)), "Invalid setup response.");
}

}  // namespace
}  // namespace pelko::wire
