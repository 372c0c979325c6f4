#include "platform/power.h"

#include <gio/gunixfdlist.h>

#include "base/channel.h"
#include "base/descriptor.h"
#include "platform/linux/gio_call.h"

namespace pelko::platform {
namespace {

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* manager_path = "/org/freedesktop/login1";
constexpr const char* manager = "org.freedesktop.login1.Manager";
constexpr int default_timeout = -1;

/// True before a sleep, false after it.
using SleepSignals = Channel<bool>;

/// Runs on GIO's own thread, so that no GLib event loop is needed.
GDBusMessage* catch_sleep_signal(GDBusConnection*, GDBusMessage* message, gboolean, void* signals) {
    // The bus has checked the sender of a broadcast; anybody may address a signal to us.
    const bool is_announcement =
        g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
        !g_dbus_message_get_destination(message) &&
        g_strcmp0(g_dbus_message_get_member(message), "PrepareForSleep") == 0 &&
        g_strcmp0(g_dbus_message_get_signature(message), "b") == 0;
    if (is_announcement) {
        gboolean going_to_sleep = false;
        g_variant_get(g_dbus_message_get_body(message), "(b)", &going_to_sleep);
        static_cast<SleepSignals*>(signals)->send(going_to_sleep);
    }
    return message;
}

Result<void> subscribe(GDBusConnection* bus) {
    const std::string rule =
        fmt::format("type='signal',sender='{}',path='{}',interface='{}',member='PrepareForSleep'",
                    logind, manager_path, manager);
    return gio_call([&](GCancellable* cancellable, GError** error) {
        [[maybe_unused]] g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "AddMatch", g_variant_new("(s)", rule.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
            default_timeout, cancellable, error);
    });
}

/// logind waits before a sleep for as long as the descriptor is open. Where it grants none, its
/// announcements still come.
Descriptor delay_sleep(GDBusConnection* bus) {
    Descriptor delay;
    (void)gio_call([&](GCancellable* cancellable, GError** error) {
        g_autoptr(GUnixFDList) descriptors = nullptr;
        [[maybe_unused]] g_autoptr(GVariant) reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus, logind, manager_path, manager, "Inhibit",
            g_variant_new("(ssss)", "sleep", "Pelko", "Closing the connection to phones", "delay"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, default_timeout, nullptr, &descriptors,
            cancellable, error);
        if (descriptors) delay = Descriptor(g_unix_fd_list_get(descriptors, 0, error));
    });
    return delay;
}

}  // namespace

Result<void> watch_sleep(const SleepHandlers& handlers) {
    g_autoptr(GDBusConnection) bus = nullptr;
    TRY(gio_call([&](GCancellable* cancellable, GError** error) {
        g_autofree char* address =
            g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable, error);
        const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        if (!address) return;
        bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, cancellable, error);
    }));

    const SleepSignals signals;
    g_dbus_connection_add_filter(bus, catch_sleep_signal, new SleepSignals(signals),
                                 [](void* copy) { delete static_cast<SleepSignals*>(copy); });
    TRY(subscribe(bus));
    const bool puts_off = bool(handlers.will_sleep);
    Descriptor delay = puts_off ? delay_sleep(bus) : Descriptor();
    while (const auto going_to_sleep = signals.receive()) {
        if (!*going_to_sleep) {
            handlers.did_wake();
            if (puts_off) delay = delay_sleep(bus);
        } else if (puts_off) {
            handlers.will_sleep();
            delay = {};
        }
    }
    return {};
}

}  // namespace pelko::platform
