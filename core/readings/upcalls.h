#pragma once

#include <string>
#include <vector>

#include "core/readings/runner.h"

namespace pelko::readings {

struct Upcalls {
    /// In the order of `AgentKind`.
    Runner runners[std::size(all_agents)];

    /// Checks the Claude accounts whose sign-in was not checked lately. Waits.
    void (&refresh_claude_sign_ins)(Core&);
    /// Gives the Claude accounts whose cool-down has just ended.
    std::vector<std::string> (&expire_claude_usage_marks)(Core&);
    /// Who is out of usage, with the verb: "Claude is", "Work and Home are".
    std::string (&claude_out_of_usage_subject)(Core&);

    const Runner& runner(AgentKind agent) const { return runners[size_t(agent)]; }
};

}  // namespace pelko::readings
