/*
 * Keeps the device list inside a RemoteStatus in step with fresh lists, alias changes and online
 * reports, and gives the JSON forms of the status types. The edits work in place on the caller's
 * object and find devices by id. Setting an alias ends in a sort, because the alias is part of the
 * order, while replacing the list stores it in the order given.
 */
#include "remote/wire/remote_status.h"

#include <algorithm>
#include <tuple>

#include "base/json/form.h"
#include "base/utility.h"

namespace pelko::wire {

void sort_devices(std::vector<RemoteDevice>& devices) {
    // The sort is not stable, so the id comes last in the key to settle equal labels. Labels
    // compare by character code, which puts "Zed" before "adam".
    std::ranges::sort(devices, {}, [](const RemoteDevice& device) {
        // An alias that is set but empty still wins over the name. With no alias, the name "Mac"
        // and the id "d1", the label is "Mac".
        const std::string label = device.alias.value_or(device.name.value_or(device.device_id));
        // False sorts before true, so the negation puts this computer first. The tuple holds
        // copies, so the local label may go out of scope.
        return std::tuple(!device.me, label, device.device_id);
    });
}

void replace_devices(RemoteStatus& status, std::vector<RemoteDevice> devices) {
    for (auto& device : devices) {
        // The lookup needs the old list, so it must finish before the assignment below. A device
        // missing from the fresh list is dropped along with its update state.
        if (const auto* known =
                find_by(status.devices, device.device_id, &RemoteDevice::device_id)) {
            // Overwrites whatever the fresh entry held, even when the old value is none. Every
            // other field comes from the fresh list.
            device.host_update = known->host_update;
        }
    }
    status.devices = std::move(devices);
}

void set_device_alias(RemoteStatus& status, std::string_view account_id, std::string_view device_id,
                      std::optional<std::string> alias) {
    auto* device = find_by(status.devices, device_id, &RemoteDevice::device_id);
    // An account id of none equals no string, so nothing changes while the status has no account.
    if (status.account_id != account_id || !device) return;
    device->alias = std::move(alias);
    // Sorting moves the elements, so the pointer may now refer to another device and must not be
    // used after this.
    sort_devices(status.devices);
}

void set_device_connected(RemoteStatus& status, std::string_view device_id, bool connected) {
    // Connection is not part of the sort key, so the order stands. An unknown id changes nothing.
    for (auto& device : status.devices) {
        if (device.device_id == device_id) device.connected = connected;
    }
}

json::Form json_form(json::Tag<RemoteState>) {
    // The strings are what the other side sees, so a new state needs its own entry here.
    return json::enumeration<RemoteState>({
        {RemoteState::Off, "off"},
        {RemoteState::Connecting, "connecting"},
        {RemoteState::Connected, "connected"},
        {RemoteState::Reconnecting, "reconnecting"},
        {RemoteState::Revoked, "revoked"},
        {RemoteState::Error, "error"},
    });
}

json::Form json_form(json::Tag<RemoteDevice>) {
    // Each key is bound to a member pointer, so renaming a member in C++ leaves the JSON key as it
    // was.
    return json::record("RemoteDevice",
                        json::required("deviceId", &RemoteDevice::device_id),
                        json::if_set("name", &RemoteDevice::name),
                        json::if_set("alias", &RemoteDevice::alias),
                        json::required("kind", &RemoteDevice::kind),
                        json::required("fingerprint", &RemoteDevice::fingerprint),
                        json::required("me", &RemoteDevice::me),
                        json::if_set("connected", &RemoteDevice::connected),
                        json::if_set("appVersion", &RemoteDevice::app_version),
                        json::if_set("hostUpdate", &RemoteDevice::host_update),
                        json::if_set("featureLevel", &RemoteDevice::feature_level),
                        json::if_set("needsUpdate", &RemoteDevice::needs_update));
}

json::Form json_form(json::Tag<RemoteStatus>) {
    return json::record("RemoteStatus",
                        json::required("enabled", &RemoteStatus::enabled),
                        json::required("relay", &RemoteStatus::relay),
                        json::required("state", &RemoteStatus::state),
                        json::if_set("error", &RemoteStatus::error),
                        json::if_set("needsUpdate", &RemoteStatus::needs_update),
                        json::if_set("accountId", &RemoteStatus::account_id),
                        json::if_set("accountFingerprint", &RemoteStatus::account_fingerprint),
                        json::if_set("deviceId", &RemoteStatus::device_id),
                        json::required("devices", &RemoteStatus::devices));
}

json::Form json_form(json::Tag<LeftAccount>) {
    return json::record("LeftAccount",
                        json::required("signedOff", &LeftAccount::signed_off),
                        json::if_set("warning", &LeftAccount::warning),
                        json::required("status", &LeftAccount::status));
}

}  // namespace pelko::wire
