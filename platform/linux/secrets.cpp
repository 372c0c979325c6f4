#include "platform/secrets.h"

#include <libsecret/secret.h>

#include "base/ids.h"
#include "base/runtime.h"
#include "base/utility.h"
#include "platform/linux/gio_call.h"

namespace pelko::platform {
namespace {

const SecretSchema schema = {
    .name = "org.freedesktop.Secret.Generic",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"instance", SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

using Attributes = std::unique_ptr<GHashTable, void (*)(GHashTable*)>;

/// Without an instance, these match every secret of the name.
Attributes attributes_of(const SecretName& name, const std::string& instance = {}) {
    Attributes table(secret_attributes_build(&schema, "service", name.service.c_str(), "account",
                                             name.account.c_str(), nullptr),
                     g_hash_table_unref);
    if (!instance.empty()) {
        g_hash_table_insert(table.get(), g_strdup("instance"), g_strdup(instance.c_str()));
    }
    return table;
}

Result<void> reach_key_ring() {
    auto reached = gio_call([](GCancellable* cancellable, GError** error) {
        [[maybe_unused]] g_autoptr(SecretService) service =
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error);
    });
    if (reached) return {};
    return std::unexpected(
        Error{fmt::format("no key ring is available ({})", reached.error()), ENOTSUP});
}

Result<size_t> count_secrets(const SecretName& name) {
    TRY(reach_key_ring());
    // An item that another process removes while the search reads it fails the whole search,
    // so a failed search is tried again before it counts.
    constexpr int tries = 3;
    Result<void> searched;
    size_t count = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        searched = gio_call([&](GCancellable* cancellable, GError** error) {
            GList* items = secret_password_searchv_sync(&schema, attributes_of(name).get(),
                                                        SECRET_SEARCH_ALL, cancellable, error);
            count = g_list_length(items);
            g_list_free_full(items, g_object_unref);
        });
        if (searched) return count;
    }
    return std::unexpected(searched.error());
}

Result<void> clear(const Attributes& attributes) {
    return gio_call([&](GCancellable* cancellable, GError** error) {
        secret_password_clearv_sync(&schema, attributes.get(), cancellable, error);
    });
}

}  // namespace

Result<bool> has_secret(const SecretName& name) {
    return TRY(count_secrets(name)) > 0;
}

Result<std::string> read_secret(const SecretName& name) {
    if (!TRY(has_secret(name))) return std::unexpected(Error{"no such item", ENOENT});
    g_autoptr(SecretValue) value = nullptr;
    TRY(gio_call([&](GCancellable* cancellable, GError** error) {
        value = secret_password_lookupv_binary_sync(&schema, attributes_of(name).get(), cancellable,
                                                    error);
    }));
    if (!value) return fail("the key ring is locked");
    gsize size = 0;
    const char* bytes = secret_value_get(value, &size);
    return std::string(bytes, size);
}

Result<void> add_secret(const SecretName& name, const std::string& label, const std::string& text) {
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
            stored = secret_password_storev_sync(&schema, own.get(), SECRET_COLLECTION_DEFAULT,
                                                 label.c_str(), text.c_str(), cancellable, error);
        }));
        if (!stored) return fail("the key ring is locked");
        if (TRY(count_secrets(name)) == 1) return {};
        TRY(clear(own));
        const auto jitter = static_cast<unsigned char>(random_bytes(1).front()) % 50;
        sleep_for(std::chrono::milliseconds(10 + jitter));
    }
    return taken;
}

Result<void> remove_secret(const SecretName& name) {
    if (!TRY(has_secret(name))) return {};
    // Clearing passes over locked items; a search can unlock them.
    TRY(gio_call([&](GCancellable* cancellable, GError** error) {
        g_list_free_full(secret_password_searchv_sync(&schema, attributes_of(name).get(),
                                                      SECRET_SEARCH_UNLOCK, cancellable, error),
                         g_object_unref);
    }));
    TRY(clear(attributes_of(name)));
    if (TRY(has_secret(name))) return fail("the key ring is locked");
    return {};
}

}  // namespace pelko::platform
