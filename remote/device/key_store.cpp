/*
 * Stores, loads and deletes the secrets of a device, in a file or in the key ring. The public
 * functions visit the store and reach one of two overloads of each record helper, so a new kind of
 * store needs all four helpers. Both kinds hold the same JSON text, which one reader turns into
 * keys. Texts with secrets are wiped on the way out, and an existing record is reported as an
 * error instead of being overwritten.
 */
#include "remote/device/key_store.h"

#include <fcntl.h>

#include "base/clock.h"
#include "base/data_file.h"
#include "base/files.h"
#include "base/json/form.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/utility.h"
#include "remote/wire/blob_handoff.h"

namespace pelko::device {
namespace {

using crypto::DeviceKeys;
using crypto::SecretKey;
using platform::SecretName;

// Every permission bit of group and others. A file of mode 0640 leaves 0040 under this mask and is
// refused, while 0600 leaves nothing.
constexpr mode_t access_for_others = 0077;

/// The stored record.
struct DeviceFile {
    uint32_t v = 1;
    std::string name;
    // A record without "kind" is read as a machine's, because the form below gives that member a
    // default.
    crypto::DeviceKind kind = crypto::DeviceKind::Machine;
    wire::WipedText sign_secret;
    wire::WipedText box_secret;
    std::string created_at;
};

json::Form json_form(json::Tag<DeviceFile>) {
    return json::record("DeviceFile", json::required("v", &DeviceFile::v),
                        json::required("name", &DeviceFile::name),
                        json::defaulted("kind", &DeviceFile::kind),
                        json::required("signSecret", &DeviceFile::sign_secret),
                        json::required("boxSecret", &DeviceFile::box_secret),
                        json::required("createdAt", &DeviceFile::created_at));
}

/// The record of fresh keys. It bypasses the JSON writer, whose growing buffer would leave copies
/// of the secrets behind.
std::string new_device_file(std::string_view name) {
    // Reserving up front keeps the string from moving while it grows, as a move would leave
    // secrets in freed memory. The fixed text, the time and two secrets of 43 characters each fit
    // well within this room. Anything longer added to the record must still fit.
    constexpr size_t room_beside_name = 512;
    const std::string quoted_name = json::quoted(name);
    std::string text;
    text.reserve(quoted_name.size() + room_beside_name);
    text +=
        fmt::format("{{\n  \"v\": 1,\n  \"name\": {},\n  \"kind\": \"machine\",\n", quoted_name);
    // Each secret is appended piece by piece, since formatting the whole line would create another
    // temporary string that holds it. The encoded copy is wiped as soon as it is in the text.
    for (const std::string_view member : {"signSecret", "boxSecret"}) {
        std::string secret = crypto::encode(SecretKey::random());
        text.append("  \"").append(member).append("\": \"").append(secret).append("\",\n");
        crypto::wipe(secret);
    }
    text += fmt::format("  \"createdAt\": \"{}\"\n}}", rfc3339_ms(wall_now()));
    return text;
}

Path path_of(const KeyFile& store) {
    return store.file();
}

/// The key ring's reason, with the way out for a desktop that has none.
std::string key_ring_reason(const Error& error) {
    if (error.code != ENOTSUP) return error.message;
    return error.message + "; set PELKO_KEYSTORE=file to keep the keys in a file instead";
}

bool has_record(const KeyFile& store) {
    return run_blocking([&] { return data_file_exists(path_of(store)); });
}

// A key ring that fails to answer counts as having no record. Creating keys then goes on to add
// one, where an item that exists after all ends in an error and not in a replacement.
bool has_record(const SecretName& item) {
    return platform::has_secret(item).value_or(false);
}

Result<std::string> read_record(const KeyFile& store) {
    return run_blocking([&]() -> Result<std::string> {
        const Path path = path_of(store);
        // Through the data folder that the core checked, where one is held: never through a link.
        const auto file = open_data_file(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        if (!file && file.error().is_not_found()) {
            return fail("no device in {}: run init or join first", store.folder);
        }
        if (!file) return fail("could not read {}: {}", path, file.error());
        // The status comes from the opened file and not from its path, so the file that is checked
        // is the one that is read.
        const files::Status status = TRY(files::status(*file));
        if (status.permissions & access_for_others) {
            return fail("{} is readable by others (mode {:o}): refusing to use it", path,
                        status.permissions & 0777);
        }
        auto text = read_data_bytes(*file);
        if (!text) return fail("could not read {}: {}", path, text.error());
        return text;
    });
}

Result<std::string> read_record(const SecretName& item) {
    auto text = platform::read_secret(item);
    if (!text) {
        return fail("no device keys in the key ring ({}): {}", item.service,
                    key_ring_reason(text.error()));
    }
    if (text::is_valid_utf8(*text)) return text;
    // The text is about to be dropped and may still contain secrets, so it is wiped before the
    // error is returned.
    crypto::wipe(*text);
    return fail("device keys in the key ring are not UTF-8");
}

Result<void> add_record(const KeyFile& store, const std::string& text) {
    return run_blocking([&]() -> Result<void> {
        TRY(prepare_remote_folder(store.folder));
        // Half a record would count as keys, and could never be loaded, also after a kill.
        // Through the data folder that the core checked, where one is held.
        const auto created = create_data_file(path_of(store), text);
        // Another process may have created the file since the caller looked. The one that comes
        // second gets this error, and the first one's keys stay.
        if (!created && created.error().code == EEXIST)
            return fail("{} already has a device", store.folder);
        TRY(created);
        // The name of a new file belongs to its folder, so the folder is flushed too. Otherwise a
        // power cut could lose the record after its keys were already in use.
        return files::flush(TRY(open_data_file(store.folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW)));
    });
}

Result<void> add_record(const SecretName& item, const std::string& text) {
    const auto added = platform::add_secret(item, "Pelko device keys", text);
    if (added) return {};
    if (added.error().code == EEXIST)
        return fail("the key ring already has a device for {}", item.service);
    return fail("could not save device keys to the key ring: {}", key_ring_reason(added.error()));
}

Result<void> remove_record(const KeyFile& store) {
    return run_blocking([&] { return remove_data_file(path_of(store)); });
}

Result<void> remove_record(const SecretName& item) {
    const auto removed = platform::remove_secret(item);
    if (removed) return {};
    return fail("could not delete the key ring item: {}", key_ring_reason(removed.error()));
}

}  // namespace

bool device_keys_exist(const KeyStore& store) {
    return std::visit([](const auto& place) { return has_record(place); }, store);
}

Result<DeviceKeys> load_device_keys(const KeyStore& store) {
    auto text = std::visit([](const auto& place) { return read_record(place); }, store);
    if (!text) return std::unexpected(text.error());
    // Declared after the text, so it runs before the text is destroyed, and also when the record
    // turns out to be invalid.
    Finally wipe([&] { crypto::wipe(*text); });
    return read_device_file(*text);
}

Result<DeviceKeys> create_device_keys(const RemoteConfig& config) {
    TRY(require_relay_url(config));
    if (device_keys_exist(config.key_store)) {
        DeviceKeys keys = TRY(load_device_keys(config.key_store));
        // The configured name changes only the keys that are returned. The stored record keeps the
        // name it was created with.
        if (config.device_name) keys.name = *config.device_name;
        return keys;
    }
    std::string text = new_device_file(config.device_name ? *config.device_name : machine_name());
    Finally wipe([&] { crypto::wipe(text); });
    TRY(std::visit([&](const auto& place) { return add_record(place, text); }, config.key_store));
    // New keys are read back from the very text that was stored, so they take the same path as
    // keys loaded later.
    return read_device_file(text);
}

Result<void> delete_device_keys(const RemoteConfig& config) {
    // The keys go first, and a failure here leaves the state folder untouched, so the deletion can
    // be tried again. Removing the folder alone would leave keys in the key ring behind.
    const auto keys =
        std::visit([](const auto& place) { return remove_record(place); }, config.key_store);
    if (!keys) return fail("Couldn't delete this computer's keys: {}", keys.error());
    const auto folder = run_blocking([&] { return remove_data_folder(config.state_folder); });
    if (!folder) return fail("Couldn't delete {}: {}", config.state_folder, folder.error());
    return {};
}

Result<DeviceKeys> read_device_file(std::string_view text) {
    // The reader's own words are withheld, because they may quote a secret.
    const auto file = json::from_text<DeviceFile>(text);
    if (!file) return fail("device keys are not valid");
    // Decoding accepts only the canonical text of exactly 32 bytes, so a shortened or padded
    // secret is refused here and not turned into a different key.
    const auto seed = crypto::decode<SecretKey>(file->sign_secret.view());
    if (!seed) return fail("bad signing key");
    const auto box_secret = crypto::decode<SecretKey>(file->box_secret.view());
    if (!box_secret) return fail("bad box key");
    // Public keys are not in the record. They are derived from the secrets, so a record cannot
    // hold a pair that does not match.
    return DeviceKeys{.name = file->name,
                      .kind = file->kind,
                      .created_at = file->created_at,
                      .signing = crypto::SigningKey(*seed),
                      .box = crypto::BoxKey(*box_secret)};
}

Result<void> prepare_remote_folder(const Path& folder) {
    return run_blocking([&] { return make_data_folder(folder); });
}

}  // namespace pelko::device
