/*
 * Hands GLib's texts over to C++ strings, and C++ jobs over to the default main loop.
 */
#include "platform/linux/desktop/glib_support.h"

namespace pelko::platform {

std::string take_text(char* text) {
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

void on_event_loop(Job job) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](void* stored) -> gboolean {
            (*static_cast<Job*>(stored))();
            // Each job runs once; removing the source also deletes it.
            return G_SOURCE_REMOVE;
        },
        new Job(std::move(job)), [](void* stored) { delete static_cast<Job*>(stored); });
}

}  // namespace pelko::platform
