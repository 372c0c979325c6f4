#include "core/sessions/hook_state.h"

namespace pelko::sessions {

bool HookState::awaits_reply_question() const {
    const auto* reply = std::get_if<PendingReply>(&pending);
    return reply && reply->handed_over;
}

std::optional<std::string> HookState::take_pending_text() {
    std::optional<std::string> text;
    if (auto* reply = pending_reply()) text = std::move(reply->text);
    if (auto* note = pending_note()) text = std::move(note->text);
    pending = {};
    return text;
}

void HookState::dismiss_stop_hook() {
    if (stop_hook) stop_hook->slot.answer({});
    stop_hook.reset();
}

void HookState::reset_hand_overs() {
    handed_over = false;
    hand_over_count = 0;
}

}  // namespace pelko::sessions
