#pragma once

#include <gio/gio.h>

#include <functional>

#include "base/result.h"

namespace pelko::platform {

/// Makes a blocking GIO call on a worker, and calls it off when the caller stops waiting: a service
/// may hang, and the user may leave its prompt open for ever.
Result<void> gio_call(const std::function<void(GCancellable*, GError**)>& work);

}  // namespace pelko::platform
