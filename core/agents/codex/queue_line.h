#pragma once

#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "core/agents/codex/program.h"
#include "core/sessions/words.h"
#include "core/state/core.h"

/// Codex's queue takes a chat's messages one at a time, in the order in which the user wrote them
/// (`State::queue_line`). Words that wait in the line never left Pelko; those whose turn has come
/// may have reached Codex, whatever its queue goes on to say (`State::queueing`).
namespace pelko::codex {

/// Under the lock: the words of `id`, on their way (`State::in_transit`), take their place in their
/// chat's line.
void join_queue_line(CoreState& state, const std::string& chat_id, sessions::Words::Id id);

/// Waits until the words of `id` are the first of their chat's line, with none before them still
/// in Codex's queue, and marks them as being queued, to be saved as such at once. False where Pelko
/// closes first, or they were settled meanwhile: then their turn has not come. `with_deadline`
/// bounds it.
bool await_turn_in_line(Core& core, LockedState& state, const std::string& chat_id,
                        sessions::Words::Id id);

/// Under the lock: the words of `id` are out of the line, and the next have their turn.
void leave_queue_line(CoreState& state, const std::string& chat_id, sessions::Words::Id id);

/// Whether the words of `id` wait in their chat's line for their turn.
bool waits_in_queue_line(const CoreState& state, sessions::Words::Id id);

/// Hands the words of `id`, whose turn has come, to Codex's queue as `message`, once the state file
/// has them as words that may have arrived. A run that outlasts `limit` is ended, and fails with
/// the code ETIMEDOUT and `unconfirmed_queue_reason`. Fails without a run where the words were
/// settled meanwhile, or Pelko is shutting down. Call it without the lock.
Result<void> queue_in_turn(Core& core, const QueuedMessage& message, sessions::Words::Id id,
                           Duration limit);

}  // namespace pelko::codex
