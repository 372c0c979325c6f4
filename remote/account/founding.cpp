/*
 * Settles which account this device is on: a usable one in the saved state is kept, otherwise a
 * genesis entry is offered to the relay and the account is saved once the relay has taken it. The
 * saved state is written only after the relay's answer, so it does not name an account that was
 * merely attempted. enter_account is the last step of both founding and joining, so both start
 * with the same fields renewed.
 */
#include "remote/account/founding.h"

#include "remote/device/state_file.h"
#include "remote/relay/accounts.h"
#include "remote/relay/connection.h"

namespace pelko::account {
namespace {

/// The genesis entry that the relay has taken. Each attempt signs a new one.
Result<crypto::SignedEntry> found_at_relay(Account& account, const relay::RelayApi& api,
                                           const crypto::DeviceKeys& keys) {
    for (uint32_t attempts = 0;;) {
        const crypto::SignedEntry genesis = make_genesis_entry(keys);
        const auto named = relay::create_account(api, genesis);
        // The id follows from the entry itself, so the relay's answer can be checked here. A wrong
        // name ends the loop instead of being tried again.
        if (named && *named != account_id_of(genesis)) {
            return fail("The relay named the account wrongly.");
        }
        // An account that exists counts as taken, so an attempt whose answer was lost does not
        // keep the loop going.
        if (named || named.error().reason == "account_exists") return genesis;
        account.status.set_state(RemoteState::Reconnecting, named.error().text());
        sleep_for(relay::reconnect_delay(attempts));
    }
}

}  // namespace

Result<std::string> ensure_account(Account& account, const relay::RelayApi& api,
                                   const crypto::DeviceKeys& keys) {
    const Path& folder = account.config.state_folder;
    const device::State saved = TRY(device::read_state_locked(folder));
    if (is_usable_account(account, saved)) {
        const std::string id = device_id_of(keys);
        const std::string* name = lookup(saved.names, id);
        if (!name || *name != keys.name) {
            TRY(device::update_state(folder,
                                     [&](device::State& state) { state.names[id] = keys.name; }));
        }
        return *saved.account_id;
    }

    const crypto::SignedEntry genesis = TRY(found_at_relay(account, api, keys));
    TRY(device::update_state(folder, [&](device::State& state) {
        enter_account(state, keys, api.base, account_id_of(genesis), {0, entry_hash(genesis)});
        state.send_counter = 0;
    }));
    return account_id_of(genesis);
}

void enter_account(device::State& state, const crypto::DeviceKeys& keys, std::string relay_url,
                   std::string account_id, crypto::Head head) {
    state.account_id = std::move(account_id);
    state.relay = std::move(relay_url);
    state.head = std::move(head);
    // What was kept about the former account's members does not carry over.
    state.replay = {};
    state.hello_sent.clear();
    state.names[device_id_of(keys)] = keys.name;
}

}  // namespace pelko::account
