#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "core/records/follow_ups.h"

/// Follow-ups are messages that the user writes while an agent works, for a moment of their choice.
/// These are the rules of one chat's queue.
namespace pelko::follow_ups {

inline constexpr size_t max_follow_ups = 32;
/// Of one text, and of all the texts of a queue together.
inline constexpr size_t max_text_bytes = 65'536;

inline constexpr auto not_accepting_text =
    "This chat is no longer accepting follow-ups. Check the chat.";
inline constexpr auto changed_text =
    "That follow-up has changed or was already sent. Check the chat.";

bool has_status(const FollowUps& queue, FollowUpStatus status);

/// Nothing goes out until the user resumes the queue. What was on its way is no longer counted on.
void pause_follow_ups(FollowUps& queue);

struct EditedQueue {
    FollowUps queue;
    /// The first follow-up is to go in at once, so the running turn must be interrupted.
    bool interrupts = false;
};

/// `view` is the queue together with what its chat can take just now. The error is for the user.
Result<EditedQueue> apply_follow_up_action(FollowUps view, const FollowUpAction& action,
                                           bool is_working);

}  // namespace pelko::follow_ups
