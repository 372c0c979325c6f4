/*
 * Has a test computer write envelopes to a phone, in two ways. Some tests call seal_envelope and
 * look only at the header, which can be read without a key. Others fill a box by hand, encrypted
 * and signed correctly, so that open_envelope gets as far as judging odd content. Together they
 * settle what the header tells, which content is refused, and how unknown kinds are represented.
 */
#include "remote/crypto/envelope.h"

#include <gmock/gmock.h>

#include "base/encoding.h"
#include "base/json/codec.h"
#include "base/text.h"
#include "tests/support/accounts.h"
#include "tests/support/json_cases.h"

namespace pelko::crypto {
namespace {

using namespace wire::payload;

// `env` is the header as JSON text, with the encrypted content as one of its members. Each call
// makes a new account and seals with counter 1.
json::Value header_of(const wire::Payload& payload, const EnvelopeOptions& options = {}) {
    const test::TestAccount account;
    const auto envelope = seal_envelope(account.computer.keys, account.membership(),
                                        account.phone.device, 1, payload, options);
    return json::parse(envelope.value().env).value();
}

/// What the phone makes of a box that the computer filled by hand with `content`, in which FROM and
/// TO stand for the two devices.
Result<Inner, OpenFailure> open_filled_box(std::string content) {
    const test::TestAccount account;
    const auto& [keys, device] = account.computer;
    // Replaces the first occurrence of each name. The content must contain both, or replace throws
    // for a position out of range.
    for (const auto& [name, id] : {std::pair{"FROM", device.id}, {"TO", account.phone.device.id}}) {
        content.replace(content.find(name), std::string_view(name).size(), id);
    }
    // Random for each box and repeated in the header, because the receiver needs it to open the
    // box.
    BoxNonce nonce;
    fill_random(nonce);
    const auto box = keys.box.seal(decode<PublicKey>(account.phone.device.box_pub).value(), nonce,
                                   test::json_text(content));
    const std::string env =
        json::to_text(EnvelopeHeader{.id = "e",
                                     .account = account.id,
                                     .from = device.id,
                                     .to = account.phone.device.id,
                                     .nonce = encode(nonce),
                                     .box = to_base64(box.value(), Base64::UrlUnpadded)});
    // The signature covers the exact text of `env`, so the same string must be both signed and
    // passed on.
    return open_envelope(account.phone.keys, account.membership(),
                         {env, sign_with_context(keys, SignContext::Envelope, env)});
}

// Left open on purpose: the callers' format adds the payload, and its `}}` prints the one brace
// that closes the object.
constexpr std::string_view well_formed =
    "{'v':1,'id':'e','from':'FROM','to':'TO','counter':1,'sentAt':'t','head':{'seq':1,'hash':'h'},"
    "'payload':";

/// The payload that the phone reads from well-formed content around `payload`.
std::string opened(std::string_view payload) {
    const auto inner = open_filled_box(fmt::format("{}{}}}", well_formed, payload));
    return inner ? json::to_text(inner->payload) : "refused: " + inner.error().reason;
}

TEST(Envelope, RefusesAMemberGivenTwiceAtAnyDepthButTakesWhatIsNew) {
    // Duplicates are refused inside a nested result as well as at the top, and even when both
    // values agree. An unknown payload type or method is no error: its name is kept as "teleport"
    // or "fly" and its other members are dropped.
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

TEST(Envelope, TakesOnlyAnObjectOfVersionOneForContent) {
    const std::string payload = "{'type':'ack','of':'e','applied':true}";
    // The unaltered content opens, so each failure below comes from the one thing changed.
    ASSERT_TRUE(open_filled_box(fmt::format("{}{}}}", well_formed, payload)));
    // After the array form, the version is written as 1.0, given as 2 and left out. 1.0 is refused
    // although it equals 1 as a number.
    const std::string outdated[] = {
        // The array form, which a record takes everywhere else.
        fmt::format("[1,'e','FROM','TO',1,'t',{{'seq':1,'hash':'h'}},{}]", payload),
        fmt::format("{}{}}}", text::replace_all(well_formed, "'v':1,", "'v':1.0,"), payload),
        fmt::format("{}{}}}", text::replace_all(well_formed, "'v':1,", "'v':2,"), payload),
        fmt::format("{}{}}}", text::replace_all(well_formed, "'v':1,", ""), payload),
    };
    for (const auto& content : outdated) {
        const auto inner = open_filled_box(content);
        ASSERT_FALSE(inner) << content;
        // All four give this one error, even the missing `v`, which is not reported as a missing
        // field.
        EXPECT_EQ(inner.error(), OpenError::UnsupportedVersion) << content;
    }
}

TEST(Envelope, AsksToWakeThePhoneOnlyForACardThatWaitsOnTheUser) {
    const Card question{.kind = CardKind::Question};
    const Card brief{.kind = CardKind::Brief};
    // A question in the deck wakes the phone, but not one that was only skipped or that has
    // `started_by` set. A brief wakes it only with a routine tag. In a delta, one added question
    // is enough and a removal is not.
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
    // The values are given by position, so their order must follow the fields of EnvelopeOptions.
    const EnvelopeOptions options{"sealed", "c1", false, HeaderKind::NeedsYou};
    // MatchesRegex must match the whole text, so the closing brace fixes `dismiss` as the last
    // member. It is written out even though it is false.
    EXPECT_THAT(json::to_text(header_of(Undo{}, options)),
                testing::MatchesRegex(R"(.*"kind":"needs_you","nonce":.*,"notice":"sealed",)"
                                      R"("collapseId":"c1","dismiss":false\})"));
}

TEST(Envelope, NeverUsesAnIdOrANonceTwice) {
    // Payload and counter are the same in both, so neither id nor nonce may depend on them alone.
    const json::Value first = header_of(Undo{}), second = header_of(Undo{});
    EXPECT_NE(first["id"].string_or(), second["id"].string_or());
    EXPECT_NE(first["nonce"].string_or(), second["nonce"].string_or());
}

}  // namespace
}  // namespace pelko::crypto
