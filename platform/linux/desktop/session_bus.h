#pragma once

#include <gio/gio.h>

#include "platform/linux/desktop/glib_support.h"

namespace pelko::platform {

/// Null where the desktop has none.
Ref<GDBusConnection> session_bus();

/// Whether a service of that name is running, and whether the bus would start one when called.
bool is_service_running(GDBusConnection* bus, const char* name);
bool is_service_startable(GDBusConnection* bus, const char* name);

/// Whether a reply of the type "(as)", which may be null, holds the text.
bool lists_text(GVariant* reply, const char* text);

}  // namespace pelko::platform
