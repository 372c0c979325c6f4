#pragma once

#include <string_view>

#include "remote/crypto/identity.h"
#include "remote/device/config.h"

/// This device's keys at rest. Any task may call these; they wait for the disk or the key ring.
namespace pelko::device {

bool device_keys_exist(const KeyStore& store);

Result<crypto::DeviceKeys> load_device_keys(const KeyStore& store);

/// The keys that are stored, or else new ones, which are stored first. It never replaces keys, and
/// without a relay it fails before it touches anything.
Result<crypto::DeviceKeys> create_device_keys(const RemoteConfig& config);

/// Removes the keys and then the whole state folder. What is gone already is fine.
Result<void> delete_device_keys(const RemoteConfig& config);

/// The keys in the text of a stored record.
Result<crypto::DeviceKeys> read_device_file(std::string_view text);

/// Creates the state folder if need be, and makes it the user's alone: through the data folder that
/// the core checked, where one is held.
Result<void> prepare_remote_folder(const Path& folder);

}  // namespace pelko::device
