/*
 * Builds signed membership logs, spoils one thing at a time and checks how the verifier answers.
 * Two outcomes are told apart. A bad first entry, or a log that no longer reaches a head seen
 * earlier, fails the whole verification. A later bad entry only ends the accepted part, and it and
 * what follows are listed as rejected. The tests derive their bad entries from good ones through
 * the helpers at the top, which sign again after the change, so that the signature is not what
 * fails unless a case is about signatures.
 */
#include "remote/crypto/membership.h"

#include <gmock/gmock.h>

#include "base/json/codec.h"
#include "base/text.h"
#include "tests/support/accounts.h"

namespace pelko::crypto {
namespace {

using test::TestAccount;
using test::TestDevice;
using testing::ElementsAre;
using enum MembershipError::Kind;

using Edit = std::function<void(EntryBody&)>;

EntryBody body_of(const SignedEntry& entry) {
    return json::from_text<EntryBody>(entry.body).value();
}

// Signs the changed body again, so the edit itself is what the verifier has to notice. Passing a
// signer other than the one named in the body would give a bad signature instead.
SignedEntry edited(const SignedEntry& entry, const TestDevice& signer, const Edit& edit) {
    EntryBody body = body_of(entry);
    edit(body);
    return sign_entry_body(signer.keys, body);
}

// Edits the JSON text rather than the parsed body, for entries that EntryBody cannot express, such
// as an unknown or a repeated member. The signature is made over the new text.
SignedEntry reworded(const SignedEntry& entry, const TestDevice& signer, std::string_view from,
                     std::string_view to) {
    const std::string body = text::replace_all(entry.body, from, to);
    return {body, sign_with_context(signer.keys, SignContext::Entry, body)};
}

TEST(Membership, FollowsAdditionsAndRevocations) {
    TestAccount account;
    const TestDevice tablet(DeviceKind::Phone);
    const auto& [computer, phone, log, id] = account;
    // Each entry has to follow the current head, so the membership is worked out again before each
    // push instead of reusing one head for both entries.
    account.log.push_back(make_add_entry(phone.keys, id, account.membership().head, tablet.device));
    account.log.push_back(
        make_revoke_entry(phone.keys, id, account.membership().head, phone.device.id));

    const Membership membership = account.membership();
    EXPECT_EQ(membership.members,
              (Members{{computer.device.id, computer.device}, {tablet.device.id, tablet.device}}));
    EXPECT_THAT(membership.revoked, ElementsAre(phone.device.id));
    // Who added a device stays on record after that device is revoked, and the tablet remains a
    // member although the phone that added it is gone.
    EXPECT_EQ(membership.added_by.at(tablet.device.id), phone.device.id);
    // Entries count from 0: genesis 0, phone 1, tablet 2, revocation 3. The name log is bound by
    // reference, so its back is the revocation just pushed.
    EXPECT_EQ(membership.head, (Head{3, entry_hash(log.back())}));
    EXPECT_THAT(membership.rejected, ElementsAre());
}

TEST(Membership, RefusesALogThatDoesNotBeginWithAGenesis) {
    const TestAccount account;
    const auto& [computer, phone, log, id] = account;
    const SignedEntry& genesis = log.front();
    const SignedEntry cases[] = {
        {"not JSON", genesis.sig},
        sign_entry_body(phone.keys, body_of(genesis)),
        make_genesis_entry(phone.keys),
        edited(genesis, computer, [](EntryBody& body) { body.v = 2; }),
        edited(genesis, computer, [](EntryBody& body) { body.seq = 1; }),
        edited(genesis, computer, [](EntryBody& body) { body.account = "a"; }),
        edited(genesis, computer, [](EntryBody& body) { body.kind = EntryKind::Add; }),
        edited(genesis, computer, [](EntryBody& body) { body.by = "another"; }),
        edited(genesis, computer, [](EntryBody& body) { body.by = body.device->id = "chosen"; }),
        edited(genesis, computer, [](EntryBody& body) { body.device.reset(); }),
    };
    for (const SignedEntry& first : cases) {
        // The account id is taken from the spoiled entry itself, so an entry is not refused merely
        // because it differs from the id that the caller expects.
        const auto result = verify_membership_log({&first, 1}, account_id_of(first), std::nullopt);
        EXPECT_TRUE(result == std::unexpected(MembershipError{BadGenesis})) << first.body;
    }
}

TEST(Membership, StopsAtTheFirstEntryThatBreaksARule) {
    TestAccount account;
    const auto& [computer, phone, log, id] = account;
    const TestDevice lost(DeviceKind::Phone), stranger(DeviceKind::Machine);
    // Adding and then revoking this device gives the cases below a revoked signer, a target that
    // is no longer a member and a device that was already in the log.
    account.add(lost.device);
    account.revoke(lost.device.id);
    const Membership before = account.membership();
    const SignedEntry add = make_add_entry(computer.keys, id, before.head, stranger.device);
    const SignedEntry revoke = make_revoke_entry(computer.keys, id, before.head, phone.device.id);
    const auto with = [&](const SignedEntry& entry, const Edit& edit) {
        return edited(entry, account.computer, edit);
    };

    // The expected reason also fixes which rule speaks. An entry made by the stranger is "signer
    // is not a member", but the computer's body signed by the stranger is "bad signature", as it
    // still names the computer. One added space is enough for a bad signature, because the exact
    // text is signed.
    const std::pair<SignedEntry, std::string> cases[] = {
        {reworded(add, computer, R"("v":1)", R"("v":1,"more":1)"), "not a valid entry"},
        {reworded(add, computer, R"("v":1)", R"("v":1,"v":1)"), "not a valid entry"},
        {reworded(add, computer, R"("boxPub")", R"("more":1,"boxPub")"), "not a valid entry"},
        {with(add, [](auto& body) { body.kind = EntryKind::Genesis; }), "not a valid entry"},
        {with(add, [](auto& body) { body.account.reset(); }), "entry is for another account"},
        {with(add, [](auto& body) { ++body.seq; }), "entry does not follow the head of the log"},
        {with(add, [](auto& body) { body.prev = "0"; }),
         "entry does not follow the head of the log"},
        {make_add_entry(lost.keys, id, before.head, stranger.device), "signer was revoked"},
        {make_add_entry(stranger.keys, id, before.head, stranger.device), "signer is not a member"},
        {sign_entry_body(stranger.keys, body_of(add)), "bad signature"},
        {{add.body + " ", add.sig}, "bad signature"},
        {with(revoke, [](auto& body) { body.target.reset(); }), "revoke without a target"},
        {make_revoke_entry(phone.keys, id, before.head, computer.device.id),
         "only machines can revoke a device"},
        {with(revoke, [&](auto& body) { body.target = lost.device.id; }), "target is not a member"},
        {with(revoke, [&](auto& body) { body.device = lost.device; }), "target is not a member"},
        {with(add, [](auto& body) { body.device.reset(); }), "add without a device"},
        {with(add, [](auto& body) { body.target = "x"; }), "device id does not match its keys"},
        {with(add, [](auto& body) { body.device->box_pub += "A"; }),
         "device id does not match its keys"},
        {with(add, [&](auto& body) { body.device = lost.device; }),
         "device was already in the log"},
    };
    for (const auto& [entry, reason] : cases) {
        SCOPED_TRACE(entry.body);
        auto longer = log;
        // The plain add after the bad entry would be valid by itself, since it still follows the
        // last accepted head. It must be refused all the same: nothing after a failure counts.
        longer.insert(longer.end(), {entry, add});
        const Membership after = verify_membership_log(longer, id, before.head).value();
        EXPECT_EQ(after.members, before.members);
        ASSERT_EQ(after.rejected.size(), 2);
        EXPECT_EQ(after.rejected[0].reason, reason);
        // The 5 is the place in the log, counted from 0: four good entries are 0 to 3, the bad one
        // is 4 and this one is 5.
        EXPECT_EQ(after.rejected[1],
                  (RejectedEntry{"follows an entry that failed", stranger.device.id, 5}));
    }
}

TEST(Membership, ABrokenEntryCannotHideARevocationThatWasSeen) {
    TestAccount account;
    account.revoke(account.phone.device.id);
    const Head seen = account.membership().head;
    // Borrowing the first entry's signature leaves the revocation unsigned in effect, so the
    // accepted part ends at entry 1, where the phone is still a member. The seen head at 2 is what
    // turns this into an error rather than a shorter membership.
    account.log.back().sig = account.log.front().sig;
    const auto result = verify_membership_log(account.log, account.id, seen);
    EXPECT_TRUE(result == std::unexpected(MembershipError{Rollback, 2}));
}

}  // namespace
}  // namespace pelko::crypto
