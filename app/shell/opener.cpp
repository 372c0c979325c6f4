/*
 * Sorts a target into an application to launch, a running copy to bring forward, or something for
 * the desktop to open, whose result alone is returned.
 */
#include "app/shell/opener.h"

#include "base/log.h"
#include "core/agent_files/agent_app.h"
#include "platform/opener.h"

namespace pelko::shell {

Result<void> hand_off_to_running_copy(const std::string& target) {
    if (const auto application = agent_files::parse_application_target(target)) {
        if (!platform::launch_application(*application))
            log_line("pelko: could not start that app");
        return {};
    }
    const auto copy = agent_files::parse_running_copy(target);
    if (!copy) return platform::open_with_desktop(target);
    // The process is activated only where there is no link or the link fails to open.
    if (copy->link && platform::open_with_desktop(*copy->link)) return {};
    if (!platform::activate_process(copy->pid))
        log_line("pelko: could not reach that copy of the app");
    return {};
}

}  // namespace pelko::shell
