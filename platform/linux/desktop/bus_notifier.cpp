/*
 * Shows desktop notifications over the session bus and turns a click on the latest one into a
 * callback. A notifier exists only where a server runs or can be started. Sending asks the server
 * what it can do, posts the notification and stores the id that comes back; the signal handler
 * compares each reported action with that id.
 */
#include "platform/linux/desktop/bus_notifier.h"

#include "base/text.h"
#include "platform/linux/desktop/session_bus.h"

namespace pelko::platform {
namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object = "/org/freedesktop/Notifications";
// Applies to each call, so `send`, which makes two, can wait about ten seconds in all.
constexpr int call_timeout_ms = 5000;
constexpr int server_decides_expiry = -1;

}  // namespace

std::unique_ptr<Notifier> BusNotifier::connect(std::function<void()> on_click) {
    auto bus = session_bus();
    // A server that is only startable is enough, since the bus starts it on the first call.
    if (!bus ||
        !(is_service_running(bus.get(), service) || is_service_startable(bus.get(), service))) {
        return nullptr;
    }
    return std::make_unique<BusNotifier>(std::move(bus), std::move(on_click));
}

BusNotifier::BusNotifier(Ref<GDBusConnection> bus, std::function<void()> on_click)
    : bus_(std::move(bus)), on_click_(std::move(on_click)) {
    const auto on_action = [](GDBusConnection*, const char*, const char*, const char*, const char*,
                              GVariant* arguments, void* stored) {
        if (!g_variant_is_of_type(arguments, G_VARIANT_TYPE("(us)"))) return;
        auto& self = *static_cast<BusNotifier*>(stored);
        uint32_t id = 0;
        g_variant_get_child(arguments, 0, "u", &id);
        // Actions on other notifications can arrive here too, so only the newest id counts: with 7
        // stored, an action on 6 does nothing.
        if (id == self.newest_id_) self.on_click_();
    };
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), service, service, "ActionInvoked", object, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_action, this, nullptr);
}

BusNotifier::~BusNotifier() {
    // The subscription holds a bare pointer to this object, so it ends here, while `bus_` still
    // exists.
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

Result<void> BusNotifier::notify(const std::string& title, const std::string& body) {
    return run_blocking([&] { return send(text::lossy_utf8(title), text::lossy_utf8(body)); });
}

Result<void> BusNotifier::send(const std::string& title, const std::string& body) {
    // A title is always plain text; a body is markup unless the server says that it knows none.
    g_autoptr(GVariant) abilities = call("GetCapabilities", nullptr, "(as)", nullptr);
    // A failed query counts as markup, so the body is then escaped: R&D goes out as R&amp;D.
    const bool is_markup = !abilities || lists_text(abilities, "body-markup");
    const std::string shown = is_markup ? take_text(g_markup_escape_text(body.c_str(), -1)) : body;

    // The default action is no button: it is how a click on the notification itself is reported.
    const char* actions[] = {"default", "Open", nullptr};
    g_autoptr(GError) error = nullptr;
    // The 0 asks for a new notification instead of replacing one, and the null hints make an empty
    // dictionary.
    g_autoptr(GVariant) reply =
        call("Notify",
             g_variant_new("(susss^asa{sv}i)", g_get_application_name(), 0, g_get_prgname(),
                           title.c_str(), shown.c_str(), actions, nullptr, server_decides_expiry),
             "(u)", &error);
    if (!reply) return fail(error->message);
    uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    newest_id_ = id;
    return {};
}

GVariant* BusNotifier::call(const char* method, GVariant* arguments, const char* reply,
                            GError** error) {
    return g_dbus_connection_call_sync(bus_.get(), service, object, service, method, arguments,
                                       G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE,
                                       call_timeout_ms, nullptr, error);
}

}  // namespace pelko::platform
