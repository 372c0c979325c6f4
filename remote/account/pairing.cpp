/*
 * Lets a waiting device into the account in two stages: the user is shown words computed from the
 * device's record, and an approval has to bring the same words back. The relay holds the codes and
 * the waiting records, so each call fetches them anew and checks them here. Approval ties the
 * pieces together: a verified head, a freshly fetched record and the user's words have to agree
 * before an entry is signed and posted.
 */
#include "remote/account/pairing.h"

#include "base/text.h"
#include "remote/account/device_list.h"
#include "remote/relay/accounts.h"
#include "remote/relay/join_codes.h"

namespace pelko::account {
namespace {

using crypto::PublicDevice;

constexpr int status_not_found = 404;
constexpr const char* without_words =
    "Compare the six words on the new device, then approve it with them.";

Result<PublicDevice> waiting_device(const relay::Member& member, std::string_view code) {
    auto pending = relay::lookup_join_code(member, code);
    if (!pending) return fail(join_code_error_text(pending.error()));
    return std::move(pending->device);
}

/// The six words of a device that the relay has described, unless the description is false.
Result<std::string> checked_words(const PublicDevice& device, wire::DeviceKind expected) {
    // The kind is tested first, then that the id belongs to the keys. Words are made only for a
    // record that passes both.
    if (device.kind != expected) {
        return fail("Expected a {} to join, but the relay returned a {}. Refusing to approve it.",
                    json::name_of(expected), json::name_of(device.kind));
    }
    if (!device_id_matches_keys(device)) {
        return fail("The relay returned keys whose id does not match them.");
    }
    return device_words(device);
}

// All three have to hold, so a live connection under another account's id gives false.
bool is_connected_to(const RemoteStatus& status, std::string_view account_id) {
    return status.enabled && status.account_id == account_id &&
           status.state == RemoteState::Connected;
}

}  // namespace

Result<wire::PairingInvite> start_pairing(Account& account) {
    const relay::Member member = TRY(relay_access(account));
    const auto created = relay::create_invitation_code(member);
    // This status is read as a relay that lacks the call. Other failures pass on unchanged.
    if (!created && created.error().status == status_not_found) {
        return fail("This relay does not support QR pairing yet.");
    }
    const auto [code, expires_at] = TRY(created);
    return wire::PairingInvite{
        .code = relay::display_join_code(code),
        .raw_code = relay::normalize_pairing_code(code),
        .qr = relay::format_pairing_code(member.account, code, member.api.base),
        .expires_at = expires_at};
}

Result<wire::PairingPoll> poll_pairing(Account& account, std::string_view code) {
    const relay::Member member = TRY(relay_access(account));
    const auto answer = relay::get_pending_join(member, code);
    // A spent code is a regular answer to polling, not an error. Other failures stay errors.
    if (!answer && is_spent_code(answer.error())) return wire::CodeExpired{};
    const relay::JoinCodeLookup lookup = TRY(answer);
    if (const auto* waiting = std::get_if<wire::CodeWaiting>(&lookup)) return *waiting;

    const auto& [phone, expires_at] = std::get<relay::PendingJoin>(lookup);
    // These invitations are for phones, so a computer that answers one is refused before any words
    // are shown.
    const std::string words = TRY(checked_words(phone, wire::DeviceKind::Phone));
    return wire::PairingReady{phone.id, words, expires_at};
}

Result<wire::JoinLookup> lookup_join(Account& account, std::string_view code) {
    const relay::Member member = TRY(relay_access(account));
    const PublicDevice device = TRY(waiting_device(member, code));
    // The device's own kind is passed as the expected one, so only the id is really tested.
    // approve_pairing later holds the device to the kind that the user agreed to.
    const std::string words = TRY(checked_words(device, device.kind));
    wire::JoinLookup found{.device_id = device.id, .kind = device.kind, .fingerprint = words};
    const auto state = read_account_state(account);
    // The name is an extra: an unreadable state or an unknown id leaves it unset and the lookup
    // still succeeds.
    if (const auto* name = state ? lookup(state->names, device.id) : nullptr) found.name = *name;
    return found;
}

Result<RemoteStatus> approve_pairing(Account& account, const Approval& approval) {
    // Words are what stops a stranger who learnt the code: nobody joins without them.
    if (text::trim(approval.fingerprint).empty()) return fail(without_words);
    const relay::Member member = TRY(relay_access(account));
    if (approval.account_id && approval.account_id != member.account) {
        return fail("Account changed. Open Add a computer again.");
    }
    // The new entry is built on this head, so the list is refreshed and verified before anything
    // is signed.
    const crypto::Head head = TRY(refresh_device_list(account, member)).membership.head;
    // The record is fetched again, and this same one is both checked against the words and put
    // into the entry. If the relay now describes other keys than it did at lookup, the user's
    // words no longer match and nothing is signed.
    const PublicDevice device = TRY(waiting_device(member, approval.code));
    const std::string words = TRY(checked_words(device, approval.kind));
    if (text::trim(approval.fingerprint) != words) {
        return fail(R"(Fingerprint mismatch: the device shows "{}", not "{}".)", words,
                    approval.fingerprint);
    }
    // The relay calls above take time in which the account or the connection may change, so this
    // is tested right before posting.
    if (approval.account_id && !is_connected_to(account.status.snapshot(), member.account)) {
        return fail("Account changed or disconnected. Open Add a computer again.");
    }

    const auto appended = relay::post_approval(
        member, approval.code, make_add_entry(member.keys, member.account, head, device));
    if (!appended) return fail(join_code_error_text(appended.error()));
    // The relay has taken the entry by now, so an error from here on does not mean that the device
    // was kept out.
    return take_up_changed_list(account, member);
}

}  // namespace pelko::account
