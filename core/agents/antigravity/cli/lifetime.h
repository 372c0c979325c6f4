#pragma once

#include <vector>

#include "core/sessions/words.h"
#include "core/state/core.h"

/// The tool's chats across a restart of Pelko.
namespace pelko::antigravity {

/// Gives a record to each saved chat that is recent or still referred to. For a core that does not
/// run yet: it reads files.
void restore_agy_cli_sessions(const CoreConfig& config, CoreState& state, Timestamp now);

/// For the shut-down, once no answer is to be written any more: waits, without the lock meanwhile,
/// for the answers that are being written, whose words the tool has or does not have once it is
/// over. A write gives up on a tool that does not read.
void await_cli_answers_written(LockedState& state);

/// For the shut-down, once every turn has been ended: waits until their tools are gone, so that
/// each may read what it was written, for as long as a turn that ends takes to let its tool go.
void await_cli_tools_ended(Core& core);

/// For the shut-down: ends every turn, and gives the user back what the tool was never handed. The
/// messages that it was handed and has not confirmed are settled, for the caller to give back as
/// ones whose delivery is not confirmed.
[[nodiscard]] std::vector<sessions::Words::Entry> abandon_cli_turns(CoreState& state);

/// Adds to what is saved the messages that the tool has yet to be handed or to confirm, and those
/// that wait for a stopped turn to end, but for those that their follow-up queue saves.
void save_cli_prompts(const CoreState& state, Persisted& saved);

/// Saves the threads that are still in memory. Blocks; call it without the lock.
void save_open_threads(Core& core);

}  // namespace pelko::antigravity
