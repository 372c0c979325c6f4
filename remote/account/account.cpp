#include "remote/account/account.h"

#include "base/files.h"
#include "core/setup/settings.h"
#include "core/state/snapshot.h"
#include "remote/device/key_store.h"
#include "remote/device/state_file.h"

namespace pelko::account {

Account::Account(Core& core, device::RemoteConfig remote_config, WorkerControl& worker)
    : core(core),
      config(std::move(remote_config)),
      worker(worker),
      status({.enabled = remote_setting(core), .relay = config.relay_url}) {}

bool remote_setting(Core& core) {
    return core.lock()->store.settings.remote_enabled;
}

void store_remote_setting(Core& core, bool enabled) {
    // On disk when this returns: a crash must not bring remote access back without the keys, for
    // it would found an account.
    run_blocking([&] { setup::core_set_remote_enabled(core, enabled); });
}

bool remote_is_on(const Account& account) {
    return account.worker.is_running() || remote_setting(account.core);
}

Result<device::State> read_account_state(const Account& account) {
    const Path& folder = account.config.state_folder;
    if (!run_blocking([&] { return files::exists(folder); })) return device::State{};
    return device::read_state_locked(folder);
}

bool is_usable_account(const Account& account, const device::State& state) {
    return state.account_id && device::same_relay_url(account.config.relay_url, state.relay);
}

bool is_same_account(const Account& account, const device::State& state, std::string_view id) {
    return is_usable_account(account, state) && state.account_id == id;
}

bool account_relay_mismatch(const Account& account) {
    const auto state = read_account_state(account);
    return state && state->account_id && !is_usable_account(account, *state);
}

Result<relay::Member> relay_access(const Account& account) {
    const auto not_ready = fail("Still connecting to the relay. Try again in a moment.");
    if (!account.status.snapshot().enabled) return fail(std::string(remote_off_text));
    const std::string relay_url = TRY(device::require_relay_url(account.config));
    auto keys = device::load_device_keys(account.config.key_store);
    if (!keys) return not_ready;
    const device::State state = TRY(read_account_state(account));
    if (!is_usable_account(account, state)) return not_ready;
    return relay::Member{relay::relay_api_new(relay_url), *std::move(keys), *state.account_id};
}

void show_revoked(Account& account) {
    remote_app_state(account.core, std::nullopt);
    account.status.update([](RemoteStatus& status) {
        status.state = RemoteState::Revoked;
        status.error = "This computer was removed from the account.";
    });
}

}  // namespace pelko::account
