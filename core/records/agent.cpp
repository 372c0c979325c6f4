/*
 * Pairs the three agent kinds with their JSON texts, which are separate from the names shown to
 * the user.
 */
#include "core/records/agent.h"

#include "base/json/form.h"

namespace pelko::inline records {

json::Form json_form(json::Tag<AgentKind>) {
    return json::enumeration<AgentKind>({
        {AgentKind::Claude, "claude"},
        {AgentKind::Codex, "codex"},
        {AgentKind::Antigravity, "antigravity"},
    });
}

}  // namespace pelko::inline records
