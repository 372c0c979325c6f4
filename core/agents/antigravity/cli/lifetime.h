#pragma once

#include "core/state/core.h"

/// The tool's chats across a restart of Pelko.
namespace pelko::antigravity {

/// Gives a record to each saved chat that is recent or still referred to. For a core that does not
/// run yet: it reads files.
void restore_agy_cli_sessions(const CoreConfig& config, CoreState& state, Timestamp now);

/// For the shut-down: ends every turn, and gives the user back what the tool has not confirmed.
void abandon_cli_turns(CoreState& state);

/// Saves the threads that are still in memory. Blocks; call it without the lock.
void save_open_threads(Core& core);

}  // namespace pelko::antigravity
