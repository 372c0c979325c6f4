/*
 * Reads and clears what is pending for a chat, and lets go of its held Stop hook.
 */
#include "core/sessions/hook_state.h"

namespace pelko::sessions {

bool HookState::awaits_reply_question() const {
    const auto* reply = std::get_if<PendingReply>(&pending);
    return reply && reply->handed_over;
}

std::optional<Words::Id> HookState::take_pending() {
    std::optional<Words::Id> words;
    if (const auto* reply = pending_reply()) words = reply->words;
    if (const auto* note = pending_note()) words = note->words;
    // Destroys the reply or note, so its id is copied out first.
    pending = {};
    return words;
}

void HookState::dismiss_stop_hook() {
    // Must precede the reset, which destroys the slot.
    if (stop_hook) stop_hook->slot.answer({});
    stop_hook.reset();
}

void HookState::reset_hand_overs() {
    handed_over = false;
    hand_over_count = 0;
}

}  // namespace pelko::sessions
