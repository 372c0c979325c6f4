#include "core/replies/hook_events.h"

#include "base/json/codec.h"
#include "core/agents/antigravity/editor/sweep.h"
#include "core/agents/claude/hook_events.h"
#include "core/agents/codex/hook_events.h"

namespace pelko::replies {
namespace {

/// A host has no Antigravity editor, and may leave the chats that it did not start alone.
bool takes_hooks_of(const CoreConfig& config, AgentKind agent) {
    return !config.agents || (config.watches(agent) && agent != AgentKind::Antigravity);
}

}  // namespace

sessions::HookOutcome handle_hook_event(Core& core, const sessions::HookCall& call) {
    const auto agent = json::from_name<AgentKind>(call.agent);
    if (!agent || !takes_hooks_of(core.config, *agent)) return sessions::HookReply();
    switch (*agent) {
        case AgentKind::Claude:
            return claude::handle_claude_hook_event(core, call);
        case AgentKind::Codex:
            return codex::handle_codex_hook_event(core, call);
        case AgentKind::Antigravity:
            antigravity::request_sweep(core);
            return sessions::HookReply();
    }
    std::unreachable();
}

}  // namespace pelko::replies
