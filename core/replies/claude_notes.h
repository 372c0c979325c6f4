#pragma once

#include <string>

#include "core/replies/send.h"

namespace pelko::replies {

/// Writes the note into the chat's own process, leaves it with the hooks of a session that lives
/// elsewhere, or resumes an ended session with it. The chat has a record and is not between two
/// turns. Releases the lock; the caller publishes the change.
Result<void> send_claude_note(Core& core, LockedState state, const std::string& chat_id, Note note);

}  // namespace pelko::replies
