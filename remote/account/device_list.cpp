#include "remote/account/device_list.h"

#include <ranges>

#include "base/distribution.h"
#include "base/text.h"
#include "remote/device/state_file.h"
#include "remote/relay/accounts.h"

namespace pelko::account {
namespace {

using crypto::Membership;
using wire::RemoteDevice;

constexpr size_t shortest_id_prefix = 6;
constexpr size_t longest_alias_chars = 64;

Result<void> require_account(const Account& account, const device::State& state,
                             std::string_view id) {
    if (is_same_account(account, state, id)) return {};
    return fail("The account changed while refreshing devices.");
}

template <class Predicate>
void erase_aliases(device::State& state, const std::string& account_id, Predicate is_gone) {
    auto& aliases = state.device_aliases[account_id];
    std::erase_if(aliases, [&](const auto& entry) { return is_gone(entry.first); });
    if (aliases.empty()) state.device_aliases.erase(account_id);
}

void forget_former_members(device::State& state, const Membership& membership) {
    erase_aliases(state, membership.account,
                  [&](const std::string& id) { return !membership.members.contains(id); });
    for (const std::string& id : membership.revoked) {
        state.hello_sent.erase(id);
        state.peer_versions.erase(id);
        state.push_settings.erase(id);
    }
}

void show_version(RemoteDevice& row, const device::PeerVersion& version) {
    row.app_version = version.app_version;
    row.feature_level = version.feature_level;
    row.needs_update = version.feature_level < wire::required_feature_level;
}

std::vector<RemoteDevice> build_device_rows(const device::State& state,
                                            const Membership& membership, std::string_view own_id,
                                            const relay::RelayView& presence) {
    const auto* aliases = lookup(state.device_aliases, membership.account);
    std::vector<RemoteDevice> rows;
    for (const auto& [id, member] : membership.members) {
        RemoteDevice row{.device_id = id,
                         .kind = member.kind,
                         .fingerprint = device_words(member),
                         .me = id == own_id};
        if (const auto* name = lookup(state.names, id)) row.name = *name;
        if (const auto* alias = aliases ? lookup(*aliases, id) : nullptr) row.alias = *alias;
        for (const relay::RelayDevice& seen : presence.devices) {
            if (seen.device_id == id) row.connected = seen.connected;
        }
        if (row.me) {
            show_version(row, {std::string(distribution::version), wire::current_feature_level});
        } else if (const auto* version = lookup(state.peer_versions, id)) {
            show_version(row, *version);
        }
        rows.push_back(std::move(row));
    }
    sort_devices(rows);
    return rows;
}

IdSet connected_phones_of(const std::vector<RemoteDevice>& rows) {
    IdSet phones;
    for (const RemoteDevice& row : rows) {
        const bool is_phone = row.kind == wire::DeviceKind::Phone;
        if (is_phone && row.connected == true) phones.insert(row.device_id);
    }
    return phones;
}

Result<std::string> find_member(const Membership& membership, std::string_view given) {
    if (membership.members.contains(given)) return std::string(given);
    std::optional<std::string> found;
    for (const std::string& id : std::views::keys(membership.members)) {
        if (given.size() < shortest_id_prefix || !id.starts_with(given)) continue;
        if (found) return fail("{} matches more than one device.", given);
        found = id;
    }
    if (!found) return fail("No device {} in this account.", given);
    return *found;
}

/// Characters that break a line, cannot be seen, or turn the text around them.
bool is_forbidden_in_alias(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200E ||
           c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           c == 0xFEFF;
}

}  // namespace

Result<DeviceListRefresh> refresh_device_list(Account& account, const relay::Member& member) {
    const Path& folder = account.config.state_folder;
    const std::string own_id = device_id_of(member.keys);
    while (true) {
        const device::State before = TRY(read_account_state(account));
        TRY(require_account(account, before, member.account));
        const relay::DeviceList list = TRY(relay::get_device_list(member));
        Membership membership = TRY(run_blocking(
            [&] { return verify_membership_log(list.log, member.account, before.head); }));

        const auto lock = account.device_list_lock.acquire();
        std::optional<std::vector<RemoteDevice>> rows;
        TRY(device::try_update_state(folder, [&](device::State& state) -> Result<void> {
            TRY(require_account(account, state, member.account));
            if (state.head && !membership.holds(*state.head)) return {};
            state.head = membership.head;
            forget_former_members(state, membership);
            rows = build_device_rows(state, membership, own_id, list.relay);
            return {};
        }));
        // Another refresh has seen more of the log meanwhile, which is no fault of the relay's.
        if (!rows) continue;

        DeviceListRefresh refresh{std::move(membership), connected_phones_of(*rows)};
        account.status.update([&](RemoteStatus& status) {
            show_account(status, member.account);
            status.device_id = own_id;
            replace_devices(status, *std::move(rows));
        });
        return refresh;
    }
}

Result<RemoteStatus> refresh_devices_command(Account& account) {
    const relay::Member member = TRY(relay_access(account));
    TRY(refresh_device_list(account, member));
    return account.status.snapshot();
}

Result<RemoteStatus> take_up_changed_list(Account& account, const relay::Member& member) {
    // The session has to hear of the entry even when this refresh fails.
    account.worker.request_device_refresh();
    TRY(refresh_device_list(account, member));
    return account.status.clear_fork_warning();
}

Result<RemoteStatus> revoke_device(Account& account, std::string_view device) {
    const relay::Member member = TRY(relay_access(account));
    const Membership membership = TRY(refresh_device_list(account, member)).membership;
    const std::string target = TRY(find_member(membership, device));
    TRY(relay::post_revocation(
        member, make_revoke_entry(member.keys, member.account, membership.head, target)));
    if (target != device_id_of(member.keys)) return take_up_changed_list(account, member);

    account.worker.stop();
    show_revoked(account);
    return account.status.update([](RemoteStatus& status) {
        std::erase_if(status.devices, [](const RemoteDevice& row) { return row.me; });
    });
}

Result<std::optional<std::string>> validate_device_alias(const std::optional<std::string>& alias) {
    if (alias && std::ranges::any_of(text::to_chars(*alias), is_forbidden_in_alias)) {
        return fail("Use a single line without control or direction characters.");
    }
    auto name = text::non_blank(alias);
    if (name && (text::char_count(*name) > longest_alias_chars ||
                 text::trim(*name, U"\u200C\u200D\uFE0E\uFE0F").empty())) {
        return fail("Use a visible device name up to 64 characters.");
    }
    return name;
}

Result<RemoteStatus> set_device_alias(Account& account, const std::string& account_id,
                                      const std::string& device_id,
                                      const std::optional<std::string>& alias) {
    const auto name = TRY(validate_device_alias(alias));
    const auto join_lock = account.join_lock.acquire();
    const auto list_lock = account.device_list_lock.acquire();
    const RemoteStatus shown = account.status.snapshot();
    if (!shown.enabled || shown.state == RemoteState::Revoked || shown.account_id != account_id ||
        !contains(shown.devices, device_id, &RemoteDevice::device_id)) {
        return fail("This device is no longer available on this account.");
    }

    bool is_current = false;
    const auto saved = device::update_state(account.config.state_folder, [&](device::State& state) {
        is_current = is_same_account(account, state, account_id);
        if (!is_current) return;
        erase_aliases(state, account_id, [&](const std::string& id) { return id == device_id; });
        if (name) state.device_aliases[account_id][device_id] = *name;
    });
    if (!saved) return fail("Could not save the device name. {}", saved.error());
    if (!is_current) return fail("The account has changed. Refresh the device list.");
    return account.status.update(
        [&](RemoteStatus& status) { wire::set_device_alias(status, account_id, device_id, name); });
}

void record_peer_hello(Account& account, const std::string& sender,
                       const wire::payload::Hello& hello) {
    const device::PeerVersion version{hello.app_version, hello.feature_level.value_or(0)};
    const auto lock = account.device_list_lock.acquire();
    (void)device::update_state(account.config.state_folder, [&](device::State& state) {
        state.names[sender] = hello.name;
        state.peer_versions[sender] = version;
    });
    account.status.update([&](RemoteStatus& status) {
        if (auto* row = find_by(status.devices, sender, &RemoteDevice::device_id)) {
            row->name = hello.name;
            show_version(*row, version);
        }
        sort_devices(status.devices);
    });
}

}  // namespace pelko::account
