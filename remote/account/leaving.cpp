/*
 * Takes this computer off its account in a fixed order. The worker is stopped before the relay is
 * told, so no session runs on keys that are about to go, and the relay is told before the
 * deletion, because the revocation is signed with those keys. The deletion is tried however the
 * sign-off ended, and its outcome decides how much of the status is cleared.
 */
#include "remote/account/leaving.h"

#include "core/state/snapshot.h"
#include "remote/device/key_store.h"
#include "remote/relay/accounts.h"

namespace pelko::account {
namespace {

// One try and one repeat, for a list that changes between the fetch and the post.
constexpr int revocation_attempts = 2;

bool has_reason(const relay::RelayError& error, std::initializer_list<std::string_view> reasons) {
    return error.reason && is_one_of(*error.reason, reasons);
}

/// True when the relay took this device's revocation, false when none was called for.
Result<bool> sign_off(const Account& account) {
    const auto state = read_account_state(account);
    if (!state || !is_usable_account(account, *state)) return false;
    const crypto::DeviceKeys keys = TRY(device::load_device_keys(account.config.key_store));
    const relay::Member member{relay::relay_api_new(account.config.relay_url), keys,
                               *state->account_id};
    const std::string own_id = device_id_of(keys);

    std::optional<crypto::Head> head = state->head;
    for (int attempt = 0; attempt < revocation_attempts; ++attempt) {
        const auto fetched = relay::get_device_list(member);
        // With these answers the relay no longer counts this device as a member, so no revocation
        // is called for.
        if (!fetched &&
            has_reason(fetched.error(), {"not_a_member", "unknown_account", "device_revoked"})) {
            return false;
        }
        const relay::DeviceList list = TRY(fetched);
        const crypto::Membership membership = TRY(
            run_blocking([&] { return verify_membership_log(list.log, member.account, head); }));
        // A sole member has no other device that could go on listing it.
        if (!membership.members.contains(own_id) || membership.members.size() < 2) return false;

        // The revocation builds on this head, and a second round verifies the new log against it
        // instead of the older saved one.
        head = membership.head;
        const auto posted =
            relay::post_revocation(member, make_revoke_entry(keys, member.account, *head, own_id));
        if (posted) return true;
        // Only these two refusals lead to a fresh fetch; any other error leaves the function here.
        if (!has_reason(posted.error(), {"stale_head", "bad_entry"})) TRY(posted);
    }
    return fail("the device list kept changing");
}

std::string warning_of(const Error& reason) {
    return fmt::format(
        "Your other devices may still list this computer: Pelko couldn't take it off ({}). A "
        "computer still on the account can remove it in Settings › Phones and computers.",
        reason);
}

}  // namespace

Result<wire::LeftAccount> leave_account(Account& account) {
    const auto lock = account.join_lock.acquire();
    account.join.reset();
    const auto held = hold_worker(account);
    store_remote_setting(account.core, false);
    account.worker.stop();
    account.worker.await_agent_actions();
    remote_app_state(account.core, std::nullopt);

    const Result<bool> signed_off = sign_off(account);
    const Result<void> deleted = device::delete_device_keys(account.config);
    // This has to precede the update, which would otherwise put a warning still held into the
    // emptied error.
    account.status.clear_fork_warning();
    wire::LeftAccount left{.signed_off = signed_off.value_or(false)};
    left.status = account.status.update([&](RemoteStatus& status) {
        // After a deletion only the relay's address remains. If the keys could not be deleted, the
        // account stays visible beside the reason.
        if (deleted) status = {.relay = status.relay};
        status.enabled = false;
        status.state = RemoteState::Off;
        if (!deleted) status.error = deleted.error().message;
    });
    TRY(deleted);
    if (!signed_off) left.warning = warning_of(signed_off.error());
    return left;
}

}  // namespace pelko::account
