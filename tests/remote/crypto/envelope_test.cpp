#include "remote/crypto/envelope.h"

#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "tests/support/accounts.h"

namespace pelko::crypto {
namespace {

using namespace wire::payload;

json::Value header_of(const wire::Payload& payload, const EnvelopeOptions& options = {}) {
    const test::TestAccount account;
    const auto envelope = seal_envelope(account.computer.keys, account.membership(),
                                        account.phone.device, 1, payload, options);
    return json::parse(envelope.value().env).value();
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
