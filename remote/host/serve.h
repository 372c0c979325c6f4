#pragma once

#include "base/result.h"
#include "core/state/config.h"
#include "remote/host/command_line.h"

namespace pelko::host {

struct ServeOptions {
    /// Run by the user's service manager, which starts the host again when it ends.
    bool supervised = false;
};

/// Runs the host on what `host-config.json` says: the core, then the bridge, then the control
/// socket, until a stop request, SIGTERM or SIGINT ends it in order. A configuration that cannot
/// be read is written to `service.log`, and nothing is started.
Result<void> serve(CoreConfig config, ServeOptions options, Console console);

}  // namespace pelko::host
