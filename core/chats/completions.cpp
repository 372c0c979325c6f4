/*
 * Turns a token that starts with "/" or "@" into completions for one chat. "@" searches the files
 * of the chat's folder. "/" prefers the commands that the running agent reported and scans the
 * agent's folders only when there is no such report. The state is locked while the report is read,
 * but not during the disk scans that follow.
 */
#include "core/chats/completions.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/command_list.h"
#include "core/agents/antigravity/state.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/codex/state.h"
#include "core/chats/completion_sources.h"
#include "core/chats/session_view.h"
#include "core/state/search_path.h"

namespace pelko::chats {
namespace {

/// Where an agent looks for commands and skills.
struct CommandPlaces {
    std::vector<Path> roots;
    // None when the roots are scanned for skills alone.
    std::optional<std::string_view> commands_folder;
};

CommandPlaces command_places(const CoreConfig& config, AgentKind agent, const Path& folder) {
    switch (agent) {
        case AgentKind::Claude:
            // The chat's own folder comes before the home folder. `matching_commands` sorts
            // stably, so this order decides which of two equally described commands with one name
            // is kept.
            return {{folder / ".claude", config.claude_home}, "commands"};
        case AgentKind::Codex:
            // No commands folder here: `session_completions` adds the Codex prompts itself, under
            // a prefix.
            return {{folder / ".agents", config.user_home / ".agents", config.codex_home}};
        case AgentKind::Antigravity:
            return {{folder / ".agents", folder / ".agent", config.gemini_home / "antigravity"},
                    "workflows"};
    }
    std::unreachable();
}

/// The list that the chat's running agent reported, if it has.
std::optional<std::vector<Completion>> reported_commands(const CoreState& state,
                                                         std::string_view chat_id) {
    if (auto commands = claude::live_commands(state, chat_id)) return commands;
    if (const auto* turn = lookup(state.antigravity->cli.sessions, chat_id))
        return turn->available_commands;
    const auto* session = lookup(state.codex->live, chat_id);
    // Anything but an array counts as no report and leads to the disk scan. An empty array is
    // still a report.
    if (!session || !session->skills.is_array()) return std::nullopt;
    return agent_files::parse_command_list(session->skills);
}

std::vector<Completion> commands_on_disk(const CoreConfig& config, const SessionSummary& chat) {
    std::vector<Completion> commands;
    const auto [roots, commands_folder] = command_places(config, chat.agent, chat.cwd);
    for (const auto& root : roots) {
        if (commands_folder) scan_command_folder(root / *commands_folder, "", commands);
        scan_skill_folder(root / "skills", commands);
    }
    return commands;
}

}  // namespace

std::vector<Completion> session_completions(Core& core, std::string_view chat_id,
                                            std::string_view token) {
    // This also turns away an empty token, so `substr(1)` below has a character to drop. A lone
    // "@" gives an empty query, which every path contains.
    if (!token.starts_with('/') && !token.starts_with('@')) return {};
    const auto chat = chat_session_view(core, chat_id);
    // The folder becomes a tool's working directory and the root of the scans, so it has to be
    // absolute.
    if (!chat || !chat->cwd.starts_with('/')) return {};
    const auto query = text::to_lower(token.substr(1));
    if (token.starts_with('@')) return matching_files(chat->cwd, query, agent_search_path(core));

    auto commands = reported_commands(core.lock(), chat_id);
    if (!commands) commands = commands_on_disk(core.config, *chat);
    if (chat->agent == AgentKind::Codex) {
        // Added to a reported list and to a scanned one alike. A file "fix.md" is offered as
        // "prompts:fix".
        scan_command_folder(core.config.codex_home / "prompts", "prompts:", *commands);
    }
    return matching_commands(*std::move(commands), query);
}

}  // namespace pelko::chats
