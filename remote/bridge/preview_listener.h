#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/listeners.h"

namespace pelko::bridge {

using FolderOf = std::function<std::optional<Path>(pid_t)>;

/// Where to connect to reach the port, when every socket that listens on it for loopback is the
/// user's own and held only by processes that work inside the project's folder. A port of
/// another user, of a container's proxy or of a program elsewhere gives nothing.
std::optional<IpFamily> project_listener(const std::vector<platform::PortListener>& listeners,
                                         uid_t user, const Path& project_root,
                                         const FolderOf& folder_of);

/// The same for the port as it is now. Reads files; blocks.
std::optional<IpFamily> project_listener(uint16_t port, const Path& project_root);

}  // namespace pelko::bridge
