#pragma once

#include "base/stream.h"
#include "core/state/core.h"

namespace pelko::antigravity {

/// Serves a connection whose first line was the bridge's hello, until it ends or a newer one takes
/// its place. `build` is the stamp of the hook program behind it: the editor is made to restart an
/// outdated one.
void serve_bridge(Core& core, Stream& connection, const std::optional<std::string>& build);

}  // namespace pelko::antigravity
