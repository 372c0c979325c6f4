#include "remote/crypto/envelope.h"

#include <gmock/gmock.h>

#include "base/encoding.h"
#include "base/json/codec.h"
#include "tests/support/accounts.h"
#include "tests/support/json_cases.h"

namespace pelko::crypto {
namespace {

using namespace wire::payload;

json::Value header_of(const wire::Payload& payload, const EnvelopeOptions& options = {}) {
    const test::TestAccount account;
    const auto envelope = seal_envelope(account.computer.keys, account.membership(),
                                        account.phone.device, 1, payload, options);
    return json::parse(envelope.value().env).value();
}

/// What the phone makes of a box that the computer filled with `payload` by hand.
std::string opened(std::string_view payload) {
    const test::TestAccount account;
    const auto& [keys, device] = account.computer;
    const std::string content = test::json_text(
        fmt::format("{{'v':1,'id':'e','from':'{}','to':'{}','counter':1,'sentAt':'t',"
                    "'head':{{'seq':1,'hash':'h'}},'payload':{}}}",
                    device.id, account.phone.device.id, payload));
    BoxNonce nonce;
    fill_random(nonce);
    const auto box =
        keys.box.seal(decode<PublicKey>(account.phone.device.box_pub).value(), nonce, content);
    const std::string env =
        json::to_text(EnvelopeHeader{.id = "e",
                                     .account = account.id,
                                     .from = device.id,
                                     .to = account.phone.device.id,
                                     .nonce = encode(nonce),
                                     .box = to_base64(box.value(), Base64::UrlUnpadded)});
    const auto inner = open_envelope(account.phone.keys, account.membership(),
                                     {env, sign_with_context(keys, SignContext::Envelope, env)});
    return inner ? json::to_text(inner->payload) : "refused: " + inner.error().reason;
}

TEST(Envelope, RefusesAMemberGivenTwiceAtAnyDepthButTakesWhatIsNew) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{'type':'reply','id':'i','of':'r','ok':true,"
         "'result':{'kind':'stop_session','ok':true,'ok':true}}",
         "refused: duplicate field `ok`"},
        {"{'type':'reply','id':'i','of':'r','ok':true,'result':{'kind':'deck',"
         "'machine':{'id':'m','name':'n'},'sessions':[],'deck':[],'skipped':[],'skipped':[]}}",
         "refused: duplicate field `skipped`"},
        {"{'type':'ack','of':'e','of':'f','applied':true}", "refused: duplicate field `of`"},
        {"{'type':'ack','of':'e'}", "refused: missing field `applied`"},
        {"{'type':'teleport','to':'moon'}", R"({"type":"unknown","kind":"teleport"})"},
        {"{'type':'request','id':'r','machineId':'m','body':{'method':'fly','x':1}}",
         R"({"type":"request","id":"r","machineId":"m","body":{"method":"unsupported",)"
         R"("name":"fly"}})"},
        {"{'type':'ack','of':'e','applied':true}", R"({"type":"ack","of":"e","applied":true})"},
    };
    for (const auto& [payload, outcome] : cases) EXPECT_EQ(opened(payload), outcome) << payload;
}

TEST(Envelope, AsksToWakeThePhoneOnlyForACardThatWaitsOnTheUser) {
    const Card question{.kind = CardKind::Question};
    const Card brief{.kind = CardKind::Brief};
    const std::pair<wire::Payload, std::string_view> cases[] = {
        {DeckSnapshot{.deck = {brief, question}}, "needs_you"},
        {DeckSnapshot{.deck = {brief}, .skipped = {question}}, "normal"},
        {DeckSnapshot{.deck = {{.kind = CardKind::Brief, .routine = RoutineTag{}}}}, "needs_you"},
        {DeckSnapshot{.deck = {{.kind = CardKind::Question, .started_by = AgentKind::Codex}}},
         "normal"},
        {DeckDelta{.changes = {wire::CardRemoved{"c"}, wire::CardAdded{question}}}, "needs_you"},
        {DeckDelta{.changes = {wire::CardRemoved{"c"}}}, "normal"},
    };
    for (const auto& [payload, kind] : cases) {
        EXPECT_EQ(header_of(payload)["kind"].string_or(), kind) << json::to_text(payload);
    }
}

TEST(Envelope, CarriesTheSendersOptionsOutsideTheBox) {
    const EnvelopeOptions options{"sealed", "c1", false, HeaderKind::NeedsYou};
    EXPECT_THAT(json::to_text(header_of(Undo{}, options)),
                testing::MatchesRegex(R"(.*"kind":"needs_you","nonce":.*,"notice":"sealed",)"
                                      R"("collapseId":"c1","dismiss":false\})"));
}

TEST(Envelope, NeverUsesAnIdOrANonceTwice) {
    const json::Value first = header_of(Undo{}), second = header_of(Undo{});
    EXPECT_NE(first["id"].string_or(), second["id"].string_or());
    EXPECT_NE(first["nonce"].string_or(), second["nonce"].string_or());
}

}  // namespace
}  // namespace pelko::crypto
