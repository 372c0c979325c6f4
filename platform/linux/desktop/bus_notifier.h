/*
 * Declares the notifier that sends over the session bus and listens there for clicks for as long
 * as it lives.
 */
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>

#include "platform/desktop_services.h"
#include "platform/linux/desktop/glib_support.h"

namespace pelko::platform {

/// Notifications through org.freedesktop.Notifications.
class BusNotifier : public Notifier {
public:
    /// Null without such a service. `on_click` runs on the event loop's thread.
    static std::unique_ptr<Notifier> connect(std::function<void()> on_click);

    BusNotifier(Ref<GDBusConnection> bus, std::function<void()> on_click);
    ~BusNotifier() override;

    Result<void> notify(const std::string& title, const std::string& body) override;

private:
    Result<void> send(const std::string& title, const std::string& body);
    // Blocks until the answer or the timeout; the caller owns the returned variant, which is null
    // on failure.
    GVariant* call(const char* method, GVariant* arguments, const char* reply, GError** error);

    const Ref<GDBusConnection> bus_;
    const std::function<void()> on_click_;
    unsigned subscription_;
    // Zero until a first notification succeeds; `send` writes it and the signal handler reads it.
    std::atomic<uint32_t> newest_id_ = 0;
};

}  // namespace pelko::platform
