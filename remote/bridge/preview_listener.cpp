/*
 * Decides whether a port belongs to the project, and over which address family to reach it. The
 * longer overload judges a given list, and the shorter one feeds it the live listeners and the
 * folders of their processes.
 */
#include "remote/bridge/preview_listener.h"

#include <unistd.h>

#include <algorithm>

namespace pelko::bridge {

std::optional<IpFamily> project_listener(const std::vector<platform::PortListener>& listeners,
                                         uid_t user, const Path& project_root,
                                         const FolderOf& folder_of) {
    const auto works_in_project = [&](pid_t pid) {
        const auto folder = folder_of(pid);
        return folder && paths::is_inside(*folder, project_root);
    };
    const auto belongs = [&](const platform::PortListener& listener) {
        // A socket without known processes must be refused here, since all_of is true for an empty
        // list.
        return listener.user == user && !listener.processes.empty() &&
               std::ranges::all_of(listener.processes, works_in_project);
    };
    if (listeners.empty() || !std::ranges::all_of(listeners, belongs)) return std::nullopt;
    // One listener that takes IPv4 is enough to choose it; IPv6 is left for when none does.
    const bool takes_ipv4 = std::ranges::any_of(listeners, &platform::PortListener::takes_ipv4);
    return takes_ipv4 ? IpFamily::V4 : IpFamily::V6;
}

std::optional<IpFamily> project_listener(uint16_t port, const Path& project_root) {
    return project_listener(platform::loopback_listeners(port), getuid(), project_root,
                            platform::working_folder);
}

}  // namespace pelko::bridge
