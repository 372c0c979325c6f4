/*
 * Puts blocking questions to the message bus itself about which services run or can be started; a
 * question that fails or times out reads as a no.
 */
#include "platform/linux/desktop/session_bus.h"

namespace pelko::platform {
namespace {

constexpr int bus_timeout_ms = 2000;

// Null on an error, a timeout or a reply of another type than `reply`. The call consumes
// `arguments` when floating, as `g_variant_new` makes them.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* arguments,
                  const char* reply) {
    return g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        arguments, G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, nullptr);
}

}  // namespace

Ref<GDBusConnection> session_bus() {
    return Ref<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

bool is_service_running(GDBusConnection* bus, const char* name) {
    g_autoptr(GVariant) reply = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", name), "(b)");
    // A `gboolean`, since `g_variant_get` writes an int's width here, more than a `bool` holds.
    gboolean running = false;
    if (reply) g_variant_get(reply, "(b)", &running);
    return running;
}

bool is_service_startable(GDBusConnection* bus, const char* name) {
    g_autoptr(GVariant) reply = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
    return lists_text(reply, name);
}

bool lists_text(GVariant* reply, const char* text) {
    if (!reply) return false;
    // Only the array is ours to free: its strings point into `reply`, which must outlive them.
    g_autofree const char** texts = nullptr;
    g_variant_get(reply, "(^a&s)", &texts);
    return g_strv_contains(texts, text);
}

}  // namespace pelko::platform
