#pragma once

#include <chrono>
#include <string_view>

#include "core/state/core_state.h"

/// Forgetting the chats that nothing refers to any more.
namespace pelko::sessions {

/// Whether a chat that Pelko started has been left alone for too long to be resumed.
bool is_long_unused(const PersistedOwnedOpts& options, Timestamp now);

/// Whether Pelko runs the chat's agent, or is about to.
bool is_driven(const CoreState& state, std::string_view chat_id);

/// Whether the user still has to do with the chat: it is pinned, archived or being sent to, or a
/// card or a routine names it.
bool is_known_session_id(const CoreState& state, std::string_view chat_id);

/// Whether it is that, or is driven, or has follow-ups or items in memory. Its record does not
/// count.
bool session_still_referenced(const CoreState& state, std::string_view chat_id);

/// Whether the options of a chat that Pelko started are still needed. Its record does count.
bool own_run_still_referenced(const CoreState& state, std::string_view chat_id);

/// Drops the records of ended sessions that nothing refers to, and what was kept beside them. True
/// when a record went; the caller then publishes the change.
bool prune_stale_sessions(CoreState& state);

}  // namespace pelko::sessions
