#include "platform/secrets.h"

#include <libsecret/secret.h>

#include "base/ids.h"
#include "base/runtime.h"
#include "base/shared_library.h"
#include "base/utility.h"
#include "platform/linux/gio_call.h"

namespace pelko::platform {
namespace {

/// The Secret Service's client library, opened when the key ring is first asked for, so that a
/// computer without a desktop can run Pelko without it.
#define PELKO_LIBSECRET_FUNCTIONS(X)                                     \
    X(service_get_sync, secret_service_get_sync)                         \
    X(password_searchv_sync, secret_password_searchv_sync)               \
    X(password_clearv_sync, secret_password_clearv_sync)                 \
    X(password_lookupv_binary_sync, secret_password_lookupv_binary_sync) \
    X(password_storev_sync, secret_password_storev_sync)                 \
    X(value_get, secret_value_get)                                       \
    X(value_unref, secret_value_unref)
PELKO_LIBRARY_TABLE(Libsecret, "libsecret-1.so.0", PELKO_LIBSECRET_FUNCTIONS);

/// The library, or why there is no key ring to reach.
Result<const Libsecret*> libsecret() {
    const auto& loaded = Libsecret::opened();
    if (!loaded) {
        return std::unexpected(
            Error{fmt::format("no key ring is available ({})", loaded.error()), ENOTSUP});
    }
    return &*loaded;
}

const SecretSchema schema = {
    .name = "org.freedesktop.Secret.Generic",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"instance", SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

using Attributes = std::unique_ptr<GHashTable, void (*)(GHashTable*)>;

/// Without an instance, these match every secret of the name. The schema's attributes are all text.
Attributes attributes_of(const SecretName& name, const std::string& instance = {}) {
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free),
                     g_hash_table_unref);
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(name.service.c_str()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(name.account.c_str()));
    if (!instance.empty()) {
        g_hash_table_insert(table.get(), g_strdup("instance"), g_strdup(instance.c_str()));
    }
    return table;
}

Result<const Libsecret*> reach_key_ring() {
    const Libsecret* secret = TRY(libsecret());
    auto reached = gio_call([&](GCancellable* cancellable, GError** error) {
        [[maybe_unused]] g_autoptr(SecretService) service =
            secret->service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error);
    });
    if (reached) return secret;
    return std::unexpected(
        Error{fmt::format("no key ring is available ({})", reached.error()), ENOTSUP});
}

Result<size_t> count_secrets(const SecretName& name) {
    const Libsecret* secret = TRY(reach_key_ring());
    // An item that another process removes while the search reads it fails the whole search,
    // so a failed search is tried again before it counts.
    constexpr int tries = 3;
    Result<void> searched;
    size_t count = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        searched = gio_call([&](GCancellable* cancellable, GError** error) {
            GList* items = secret->password_searchv_sync(&schema, attributes_of(name).get(),
                                                         SECRET_SEARCH_ALL, cancellable, error);
            count = g_list_length(items);
            g_list_free_full(items, g_object_unref);
        });
        if (searched) return count;
    }
    return std::unexpected(searched.error());
}

Result<void> clear(const Libsecret& secret, const Attributes& attributes) {
    return gio_call([&](GCancellable* cancellable, GError** error) {
        secret.password_clearv_sync(&schema, attributes.get(), cancellable, error);
    });
}

}  // namespace

Result<bool> has_secret(const SecretName& name) {
    return TRY(count_secrets(name)) > 0;
}

Result<std::string> read_secret(const SecretName& name) {
    if (!TRY(has_secret(name))) return std::unexpected(Error{"no such item", ENOENT});
    const Libsecret* secret = TRY(libsecret());
    std::unique_ptr<SecretValue, decltype(secret->value_unref)> value(nullptr, secret->value_unref);
    TRY(gio_call([&](GCancellable* cancellable, GError** error) {
        value.reset(secret->password_lookupv_binary_sync(&schema, attributes_of(name).get(),
                                                         cancellable, error));
    }));
    if (!value) return fail("the key ring is locked");
    gsize size = 0;
    const char* bytes = secret->value_get(value.get(), &size);
    return std::string(bytes, size);
}

Result<void> add_secret(const SecretName& name, const std::string& label, const std::string& text) {
    const Libsecret* secret = TRY(libsecret());
    const auto taken = std::unexpected(Error{"the item exists already", EEXIST});
    // Two processes that store at once may both step back; then one of them tries again.
    constexpr int tries = 3;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (TRY(has_secret(name))) return taken;

        // Storing replaces an item with the same attributes. An attribute of its own keeps this
        // one from replacing what another process has stored since the check, and lets it step
        // back.
        const Attributes own = attributes_of(name, new_uuid());
        bool stored = false;
        TRY(gio_call([&](GCancellable* cancellable, GError** error) {
            stored = secret->password_storev_sync(&schema, own.get(), SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), text.c_str(), cancellable, error);
        }));
        if (!stored) return fail("the key ring is locked");
        if (TRY(count_secrets(name)) == 1) return {};
        TRY(clear(*secret, own));
        const auto jitter = static_cast<unsigned char>(random_bytes(1).front()) % 50;
        sleep_for(std::chrono::milliseconds(10 + jitter));
    }
    return taken;
}

Result<void> remove_secret(const SecretName& name) {
    if (!TRY(has_secret(name))) return {};
    const Libsecret* secret = TRY(libsecret());
    // Clearing passes over locked items; a search can unlock them.
    TRY(gio_call([&](GCancellable* cancellable, GError** error) {
        g_list_free_full(secret->password_searchv_sync(&schema, attributes_of(name).get(),
                                                       SECRET_SEARCH_UNLOCK, cancellable, error),
                         g_object_unref);
    }));
    TRY(clear(*secret, attributes_of(name)));
    if (TRY(has_secret(name))) return fail("the key ring is locked");
    return {};
}

bool key_ring_is_installed() {
    return libsecret().has_value();
}

}  // namespace pelko::platform
