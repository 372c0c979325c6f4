#pragma once

#include "core/agent_files/antigravity/conversations.h"
#include "core/agents/antigravity/editor/state.h"

/// The editor tells nobody when a turn ends. These are the rules by which that, and the user's
/// moving on, is read from its list of conversations.
namespace pelko::antigravity {

struct Tracked {
    AgyTracker tracker;
    /// A turn is over and has stayed so for long enough. True once for each turn.
    bool has_settled = false;
};

/// `before` is null for a conversation that was not tracked so far.
Tracked track_conversation(const AgyTracker* before,
                           const antigravity_files::Conversation& conversation,
                           bool awaits_first_turn, Timestamp now);

enum class MovedOn { TypedAfter, RunningAgain, Archived };

/// Why a finished card is of no more use, if it is not.
std::optional<MovedOn> card_moved_on_reason(const Card& card,
                                            const antigravity_files::Conversation& conversation);

std::string_view describe(MovedOn reason);

}  // namespace pelko::antigravity
