/*
 * Runs the work on a worker and waits for it to end, then turns a GError that it set into a failed
 * Result carrying the error's message.
 */
#include "platform/linux/gio_call.h"

#include "base/runtime.h"
#include "base/utility.h"

namespace pelko::platform {

Result<void> gio_call(const std::function<void(GCancellable*, GError**)>& work) {
    g_autoptr(GCancellable) cancellable = g_cancellable_new();
    g_autoptr(GError) error = nullptr;
    {
        TaskGroup worker;
        // Destroyed before the group, so the cancellation goes out before the group's own cleanup
        // begins.
        Finally call_off([&] { g_cancellable_cancel(cancellable); });
        worker.spawn_blocking("system call", [&] { work(cancellable, &error); }).join();
    }
    if (!error) return {};
    g_dbus_error_strip_remote_error(error);
    return fail(error->message);
}

}  // namespace pelko::platform
