#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/tag.h"
#include "remote/wire/device.h"
#include "remote/wire/host_update.h"

namespace pelko::wire {

enum class RemoteState : std::uint8_t { Off, Connecting, Connected, Reconnecting, Revoked, Error };

/// A device of the account.
struct RemoteDevice {
    std::string device_id;
    std::optional<std::string> name;   ///< What the device calls itself.
    std::optional<std::string> alias;  ///< What the user calls it on this computer.
    DeviceKind kind = DeviceKind::Machine;
    std::string fingerprint;  ///< Its comparison words.
    bool me = false;
    std::optional<bool> connected;  ///< None when the relay has not said.
    std::optional<std::string> app_version;
    std::optional<HostUpdate> host_update;
    std::optional<std::uint32_t> feature_level;
    bool needs_update = false;
    bool operator==(const RemoteDevice&) const = default;
};

/// How remote access stands, for the window and for the host's command line.
struct RemoteStatus {
    bool enabled = false;
    std::string relay;
    RemoteState state = RemoteState::Off;
    std::optional<std::string> error;
    bool needs_update = false;  ///< This computer met a newer format than it reads.
    std::optional<std::string> account_id;
    std::optional<std::string> account_fingerprint;
    std::optional<std::string> device_id;
    std::vector<RemoteDevice> devices;  ///< In the order of `sort_devices`.
    bool operator==(const RemoteStatus&) const = default;
};

struct LeftAccount {
    bool signed_off = false;             ///< The relay took this device off the account's list.
    std::optional<std::string> warning;  ///< For the user, when it did not.
    RemoteStatus status;
    bool operator==(const LeftAccount&) const = default;
};

/// This computer first; the others by alias, name or id, whichever they have first.
void sort_devices(std::vector<RemoteDevice>& devices);

/// Puts in a fresh list. A device that was listed before keeps the update state that it reported.
void replace_devices(RemoteStatus& status, std::vector<RemoteDevice> devices);

/// Sets or removes a device's alias. Does nothing for another account or an unlisted device.
void set_device_alias(RemoteStatus& status, std::string_view account_id, std::string_view device_id,
                      std::optional<std::string> alias);

/// Marks every device of that id as online or offline.
void set_device_connected(RemoteStatus& status, std::string_view device_id, bool connected);

json::Form json_form(json::Tag<RemoteState>);
json::Form json_form(json::Tag<RemoteDevice>);
json::Form json_form(json::Tag<RemoteStatus>);
json::Form json_form(json::Tag<LeftAccount>);

}  // namespace pelko::wire
