#include "core/agents/antigravity/editor/tracking.h"

namespace pelko::antigravity {

using antigravity_files::Conversation;

/// A conversation may look idle between two steps of one turn.
constexpr Duration quiet_time = 2500ms;
constexpr Duration quiet_time_with_background_work = 120s;

Tracked track_conversation(const AgyTracker* before, const Conversation& conversation,
                           bool awaits_first_turn, Timestamp now) {
    AgyTracker tracker{.last_input = conversation.last_user_input,
                       .was_running = conversation.running,
                       .several_folders = conversation.several_folders};
    if (conversation.running) return {tracker};

    const bool had_turn = before ? before->was_running || before->last_input != tracker.last_input
                                 : awaits_first_turn && tracker.last_input;
    const auto idle_since = had_turn ? now : before ? before->idle_since : std::nullopt;
    const Duration wait =
        conversation.not_fully_idle ? quiet_time_with_background_work : quiet_time;
    if (idle_since && now - *idle_since >= wait) return {tracker, true};
    tracker.idle_since = idle_since;
    return {tracker};
}

std::optional<MovedOn> card_moved_on_reason(const Card& card, const Conversation& conversation) {
    if (card.kind != CardKind::Finished) return std::nullopt;
    const auto created = parse_rfc3339(card.created_at);
    const auto& last_input = conversation.last_user_input;
    if (created && last_input > created) return MovedOn::TypedAfter;
    if (conversation.running) return MovedOn::RunningAgain;

    const Timestamp reference = created ? last_input.value_or(*created) : Timestamp::min();
    if (conversation.archive.archived_after(reference)) return MovedOn::Archived;
    return std::nullopt;
}

std::string_view describe(MovedOn reason) {
    switch (reason) {
        case MovedOn::TypedAfter:
            return "typed after";
        case MovedOn::RunningAgain:
            return "running again";
        case MovedOn::Archived:
            return "archived";
    }
    std::unreachable();
}

}  // namespace pelko::antigravity
