/*
 * Derives a device's remote settings from its data folder and the environment, without storing
 * anything. The file is considered first as the place for the keys, and a key ring item is named
 * only when the file is ruled out. The PELKO_ variables all pass through one filter that makes
 * unset and badly encoded values empty, so each setting needs a single fallback. Relay addresses
 * are brought to one bare form before they are used or compared.
 */
#include "remote/device/config.h"

#include "base/data_file.h"
#include "base/distribution.h"
#include "base/hash.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/utility.h"
#include "platform/computer_name.h"

namespace pelko::device {
namespace {

constexpr size_t folder_account_length = 16;

// The view points into the environment's own string, so the environment must outlive it.
std::string_view value_of(const Environment& environment, std::string_view name) {
    const std::string* value = lookup(environment, name);
    return value && text::is_valid_utf8(*value) ? std::string_view(*value) : "";
}

// White space goes first, or a slash before a trailing blank would survive: "relay// " becomes
// "relay".
std::string bare_url(std::string_view url) {
    return std::string(text::trim_end(text::trim(url), U"/"));
}

platform::SecretName key_ring_item_for(const Path& data_folder, const Environment& environment) {
    const std::string_view chosen = value_of(environment, "PELKO_KEYCHAIN_SERVICE");
    if (!text::is_blank(chosen)) return {std::string(chosen), "device"};

    const std::string service = fmt::format("{}.remote", distribution::identifier);
    // A folder that cannot be resolved, for instance because it does not exist, is taken as it was
    // given.
    const Path canonical = paths::real_path(data_folder).value_or(data_folder);
    const std::string* home_variable = lookup(environment, "HOME");
    // The home that the data folder was found from, also where HOME is not set.
    if (const auto home =
            home_folder(home_variable ? std::optional(*home_variable) : std::nullopt)) {
        const Path usual = *home / ".pelko";
        // Either the path as given spells the usual folder, or its resolved form lies within it.
        // Both cases share the one plain item.
        if (paths::same_components(data_folder, usual) || paths::is_inside(canonical, usual)) {
            return {service, "device"};
        }
    }
    // Hashing the resolved path gives a folder the same account when it is reached through a link.
    // The account is the first 16 of the digest's 64 digits.
    const std::string digest = sha256_hex(text::lossy_utf8(canonical.native()));
    return {service + ".test", digest.substr(0, folder_account_length)};
}

/// Keys that are in a file stay there, so that this computer keeps its identity when a key ring
/// comes later; and where no key ring can ever be, as on a server, the file is the only place.
bool keeps_keys_in_file(const Path& folder, const Environment& environment) {
    // Only the exact word "file" forces the file. With another value, the two tests below decide.
    if (value_of(environment, "PELKO_KEYSTORE") == "file") return true;
    return data_file_exists(KeyFile{folder}.file()) || !platform::key_ring_is_installed();
}

}  // namespace

RemoteConfig remote_config_for(const Path& data_folder, const Environment& environment) {
    const Path folder = data_folder / "remote";
    const bool keys_in_file = keeps_keys_in_file(folder, environment);
    return {.state_folder = folder,
            .relay_url = default_relay_url(environment),
            .key_store = keys_in_file ? KeyStore(KeyFile{folder})
                                      : key_ring_item_for(data_folder, environment)};
}

Result<std::string> require_relay_url(const RemoteConfig& config) {
    if (!config.relay_url.empty()) return config.relay_url;
    return fail("No relay is set. Set PELKO_RELAY_URL to a relay's address to use remote access.");
}

std::string default_relay_url(const Environment& environment) {
    // Trimming comes before the test for emptiness, so a value of only blanks or slashes also
    // falls back to the built-in address.
    const std::string chosen = bare_url(value_of(environment, "PELKO_RELAY_URL"));
    return chosen.empty() ? bare_url(distribution::relay_url) : chosen;
}

std::string trim_relay_url(std::string_view url) {
    const std::string bare = bare_url(url);
    return bare.empty() ? default_relay_url() : bare;
}

// With nothing saved the answer is false, even for a blank `url`. A saved blank address does equal
// the default one, since both sides are trimmed alike.
bool same_relay_url(std::string_view url, const std::optional<std::string>& saved) {
    return saved && trim_relay_url(url) == trim_relay_url(*saved);
}

std::string machine_name() {
    const Environment environment = current_environment();
    if (auto chosen = text::non_blank(value_of(environment, "PELKO_MACHINE_NAME"))) return *chosen;
    return run_blocking(platform::computer_name).value_or("This computer");
}

}  // namespace pelko::device
