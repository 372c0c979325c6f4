#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/environment.h"
#include "base/result.h"
#include "platform/secrets.h"

/// Where a device's remote access keeps its keys and state, and which relay it uses.
namespace pelko::device {

/// The keys are in the file device.json of this folder.
struct KeyFile {
    Path folder;
    Path file() const { return folder / "device.json"; }
    bool operator==(const KeyFile&) const = default;
};

/// A file, or an item of the user's key ring.
using KeyStore = std::variant<KeyFile, platform::SecretName>;

struct RemoteConfig {
    Path state_folder;
    /// Empty when neither the build nor the environment names a relay.
    std::string relay_url;
    KeyStore key_store;
    /// In place of the computer's own name.
    std::optional<std::string> device_name;
};

/// Every data folder but the user's default one gets keys of its own. They are kept in the key
/// ring, unless `PELKO_KEYSTORE` is "file", the folder's file holds them already, or this computer
/// has no key ring to offer. Writes nothing.
RemoteConfig remote_config_for(const Path& data_folder,
                               const Environment& environment = current_environment());

/// The relay's address, or the sentence that says that none is set.
Result<std::string> require_relay_url(const RemoteConfig& config);

/// `PELKO_RELAY_URL`, or else the address that the program was built with.
std::string default_relay_url(const Environment& environment = current_environment());
/// Without white space around it and "/" after it. A blank address stands for the default one.
std::string trim_relay_url(std::string_view url);
bool same_relay_url(std::string_view url, const std::optional<std::string>& saved);

/// What this computer is called on the user's other devices.
std::string machine_name();

}  // namespace pelko::device
