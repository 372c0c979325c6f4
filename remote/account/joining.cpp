/*
 * Carries one join from a code to membership, with account.join as the memory between calls and
 * join_lock held through each of them. Starting clears the former account away and makes new keys,
 * polling turns the relay's grant into an approval once the account's log bears it out, and
 * confirming writes that approval into the saved state. Polling leaves the saved state alone, so a
 * join that is dropped before confirmation has not entered the account.
 */
#include "remote/account/joining.h"

#include "remote/account/founding.h"
#include "remote/device/key_store.h"
#include "remote/device/peers.h"
#include "remote/relay/accounts.h"
#include "remote/relay/join_codes.h"

namespace pelko::account {
namespace {

using crypto::DeviceKeys;

// join_error_code recognises this refusal and the next by their text, so both have to be returned
// exactly as they stand.
constexpr const char* phones_on =
    "Turn “Use Pelko on other devices” off on this computer first, then join.";
constexpr const char* already_on_account = "This computer is already on an account.";

/// Whether the relay proves that another device has joined the account which this one founded.
bool has_other_members(const Account& account, const device::State& state) {
    // Missing keys, a failed request and a log that does not verify all give false: only a
    // verified log counts as proof.
    auto keys = device::load_device_keys(account.config.key_store);
    if (!keys) return false;
    const auto list = relay::get_device_list(
        {relay::relay_api_new(account.config.relay_url), *std::move(keys), *state.account_id});
    if (!list) return false;
    const auto membership = run_blocking(
        [&] { return verify_membership_log(list->log, *state.account_id, state.head); });
    // Founding stores sequence 0 for the genesis entry, so a verified head at 1 or more shows that
    // entries were added after it.
    return membership && membership->head.seq > 0;
}

// Every refusal comes before the first deletion, so a refused start leaves keys, join and status
// as they were. The relay is asked last, and only about a usable account whose saved head is still
// at genesis.
Result<void> give_up_former_account(Account& account) {
    const device::State state = TRY(read_account_state(account));
    const bool is_usable = is_usable_account(account, state);
    if (is_usable && !account_at_genesis(state)) return fail(already_on_account);
    if (remote_is_on(account)) return fail(phones_on);
    // Keys without an account, such as a cancelled join leaves behind, do not stop here and are
    // deleted below.
    if (!state.account_id && !device::device_keys_exist(account.config.key_store)) return {};
    if (is_usable && has_other_members(account, state)) return fail(already_on_account);

    account.join.reset();  // Its code stands for the keys that go.
    TRY(device::delete_device_keys(account.config));
    account.status.update(clear_status_account);
    return {};
}

// The code is compared in the normalized form that join_start stored. The pointer leads into
// account.join, so it is good only while the caller holds join_lock and does not reset the join.
Result<JoinState*> pending_join(Account& account, std::string_view code) {
    if (account.join && account.join->code == relay::normalize_pairing_code(code)) {
        return &*account.join;
    }
    return fail("This computer is not joining an account with that code.");
}

// An expired code and an approval are decisions too, so a filled `decided` alone does not mean
// that the account was entered.
bool is_joined(const JoinState& join) {
    return join.decided && std::holds_alternative<wire::Joined>(*join.decided);
}

/// The head of the account's log, if that lists this computer as it is.
Result<crypto::Head> verify_approval(const relay::Member& member) {
    const relay::DeviceList list = TRY(relay::get_device_list(member));
    // There is no earlier head for an account that is only now being entered, so the log is
    // verified for the account's id alone. The head found here becomes the stored one when the
    // user confirms.
    const crypto::Membership membership = TRY(run_blocking(
        [&] { return verify_membership_log(list.log, member.account, std::nullopt); }));
    const crypto::PublicDevice self = public_device_of_keys(member.keys);
    const crypto::PublicDevice* listed = lookup(membership.members, self.id);
    if (!listed) {
        return fail(
            "The relay says the code was approved, but the account's device list does not include "
            "this computer.");
    }
    // The whole record has to match, not just the id, so an entry with another kind or other keys
    // is refused as well.
    if (*listed != self) {
        return fail(
            "The account lists this computer as a {} with other keys than its own. Not joining.",
            json::name_of(listed->kind));
    }
    return membership.head;
}

Result<void> bind_account(const device::Device& device, const std::string& relay_url,
                          const JoinState::Approval& approval) {
    TRY(device::prepare_remote_folder(device.folder));
    // The test for an account sits inside the update, so it sees the state that is about to be
    // changed and not an earlier reading of it.
    return device::try_update_state(device.folder, [&](device::State& state) -> Result<void> {
        if (state.account_id) return fail(already_on_account);
        enter_account(state, device.keys, relay_url, approval.account_id, approval.head);
        return {};
    });
}

Result<void> greet_members(const device::Device& device, const relay::Member& member) {
    const crypto::Membership membership = TRY(refresh_membership(device, member.api));
    auto hellos = TRY(seal_hello_to_peers(device, membership));
    if (hellos.empty()) return {};
    auto connection = TRY(relay_connect(member, relay::Delivery::SendOnly));
    const auto report = send_envelopes(connection, device, std::move(hellos), {});
    // The report is examined only after this, so a failed send still closes the connection.
    ws_close_done(std::move(connection));
    TRY(report);
    return {};
}

}  // namespace

// The worker is held and its agent actions are awaited before the former keys go. The new keys
// have to exist before the code is requested, because the relay creates the code for them. If that
// request fails, no join is stored and the keys remain for a later start to replace.
Result<wire::JoinStart> join_start(Account& account) {
    const std::string relay_url = TRY(device::require_relay_url(account.config));
    const auto lock = account.join_lock.acquire();
    const auto held = hold_worker(account);
    account.worker.await_agent_actions();
    TRY(give_up_former_account(account));

    const DeviceKeys keys = TRY(device::create_device_keys(account.config));
    const auto [code, expires_at] = TRY(create_join_code(relay::relay_api_new(relay_url), keys));
    account.join = JoinState{.code = relay::normalize_pairing_code(code)};
    return wire::JoinStart{.code = relay::display_join_code(code),
                           .raw_code = account.join->code,
                           .fingerprint = device_words(public_device_of_keys(keys)),
                           .expires_at = expires_at,
                           .relay = relay_url};
}

Result<wire::JoinPoll> join_poll(Account& account, std::string_view code) {
    const auto lock = account.join_lock.acquire();
    JoinState& join = *TRY(pending_join(account, code));
    // Once settled, the answer is repeated without asking the relay again.
    if (join.decided) return *join.decided;

    const DeviceKeys keys = TRY(device::load_device_keys(account.config.key_store));
    const relay::RelayApi api = relay::relay_api_new(account.config.relay_url);
    const auto answer = get_join_status(api, keys, join.code);
    // Only a spent code settles the join as a failure. Any other error is returned by the next
    // step and leaves the join open for another poll.
    if (!answer && is_spent_code(answer.error())) return join.decided.emplace(wire::CodeExpired{});
    const wire::JoinStatus status = TRY(answer);
    if (const auto* waiting = std::get_if<wire::CodeWaiting>(&status)) return *waiting;

    const relay::Member member{api, keys, std::get<wire::JoinGranted>(status).account_id};
    const crypto::Head head = TRY(verify_approval(member));
    // Filled only after the log was verified. join_confirm takes the account and head from here
    // and does not ask the relay for them again.
    join.approval = {member.account, head};
    return join.decided.emplace(wire::JoinApproved{crypto::account_words(member.account)});
}

Result<wire::JoinPoll> join_confirm(Account& account, std::string_view code) {
    const auto lock = account.join_lock.acquire();
    JoinState& join = *TRY(pending_join(account, code));
    // A repeated confirmation gets the first answer. Without this, it would meet the account it
    // has just saved and be refused.
    if (is_joined(join)) return *join.decided;
    if (!join.approval) return fail("No device on the account has approved this code yet.");
    const auto held = hold_worker(account);
    // Remote access may have been switched on since the join began, so it is tested again once the
    // worker is held.
    if (remote_is_on(account)) return fail(phones_on);
    account.worker.await_agent_actions();

    const DeviceKeys keys = TRY(device::load_device_keys(account.config.key_store));
    const device::Device device{keys, account.config.state_folder};
    const relay::Member member{relay::relay_api_new(account.config.relay_url), keys,
                               join.approval->account_id};
    TRY(bind_account(device, member.api.base, *join.approval));
    // The account is already saved at this point, so the join is marked complete before greeting,
    // whose failure does not undo it.
    join.decided = wire::Joined{crypto::account_words(member.account)};
    // Whoever is missed here is greeted by the relay session.
    (void)greet_members(device, member);
    return *join.decided;
}

void join_cancel(Account& account) {
    const auto lock = account.join_lock.acquire();
    // A completed join is kept, so a late cancel does not take the answer from a repeated poll or
    // confirmation.
    if (account.join && !is_joined(*account.join)) account.join.reset();
}

std::optional<std::string_view> join_error_code(const Error& error) {
    if (error.message == phones_on) return "phones_on";
    if (error.message == already_on_account) return "already_on_account";
    return std::nullopt;
}

}  // namespace pelko::account
