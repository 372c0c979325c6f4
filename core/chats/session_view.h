#pragma once

#include <optional>
#include <string_view>

#include "core/agent_files/antigravity/conversations.h"
#include "core/state/core.h"

namespace pelko::claude_files {
struct CatalogEntry;
}
namespace pelko::codex {
struct ListedThread;
}

namespace pelko::chats {

/// The chat's entry of the list, with its project. Nothing for an unknown or forbidden chat.
std::optional<SessionSummary> core_get_session(Core& core, std::string_view chat_id);

/// The same from the first source that knows the chat, as that source labels it: Pelko's archive,
/// the live sessions, the agent's own files.
std::optional<SessionSummary> chat_session_view(Core& core, std::string_view chat_id);

/// Where the chat works, by its live record or else the agent's own files. Empty when not known.
std::string chat_working_folder(Core& core, std::string_view chat_id);

SessionSummary live_summary(const Session& session);
SessionSummary transcript_summary(const claude_files::CatalogEntry& transcript);
SessionSummary conversation_summary(const CoreConfig& config,
                                    const antigravity_files::Conversation& conversation);
SessionSummary codex_thread_summary(const codex::ListedThread& listed);

}  // namespace pelko::chats
