#pragma once

#include <string>
#include <string_view>

#include "core/agent_files/codex/rollout_facts.h"
#include "core/state/core.h"

/// A user who is looking at the application in which a chat runs answers Codex there, and must not
/// find it waiting for a card.
namespace pelko::codex {

/// Whether a person may have such a thread open.
bool is_attended(codex_files::ThreadKind kind);

/// Whether the application can show a thread of that kind.
bool frontmost_matches(codex_files::ThreadKind kind, std::string_view application);

/// False when the desktop does not tell. Waits briefly; call it without the lock.
bool is_user_looking_at(const CoreConfig& config, codex_files::ThreadKind kind);

/// Releases the chat's held hooks as soon as the user turns to its application.
void watch_frontmost(Core& core, std::string chat_id, codex_files::ThreadKind kind);

}  // namespace pelko::codex
