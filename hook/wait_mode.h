#pragma once

#include "hook/request.h"

namespace pelko::hook {

/// Keeps a session waiting for an answer to `event` (as `clean_event` made it) that may come hours
/// later, across restarts of the application, hands it on and gives its exit status. Gives up with
/// status 0 after 24 hours, when `parent` has gone, or when a newer hook waits for the same
/// session. An unattended session tries only once, and a run of `claude --print` not at all.
int wait_for_answer(Agent agent, const std::string& data_dir, std::string_view event,
                    Parent parent);

}  // namespace pelko::hook
