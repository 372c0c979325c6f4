#include "core/agents/codex/app_link.h"

#include "core/agents/codex/program.h"
#include "core/sessions/state.h"

namespace pelko::codex {

std::optional<agent_files::AgentAppEntry> codex_app_link(const CoreConfig& config,
                                                         const std::string& thread_id) {
    if (!agent_files::is_id_token(thread_id, "-") || !codex_desktop_app_path(config.applications)) {
        return std::nullopt;
    }
    return agent_files::AgentAppEntry{"Codex", "codex://threads/" + thread_id};
}

void register_codex_app_link(CoreState& state, const std::string& chat_id,
                             std::optional<agent_files::AgentAppEntry> link) {
    if (!link || state.owned.codex_thread_ids.contains(chat_id)) return;
    // try_emplace leaves an entry that the chat already has as it is.
    state.sessions->agent_apps.try_emplace(chat_id, *std::move(link));
}

}  // namespace pelko::codex
