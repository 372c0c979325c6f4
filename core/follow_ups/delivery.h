#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/sessions/words.h"
#include "core/state/core_state.h"

/// Which follow-up is due. Each agent's folder asks at its own moments, and hands it over itself.
namespace pelko::follow_ups {

/// What a chat's running turn allows, as its agent tells. Without a turn: nothing.
struct TurnAbilities {
    bool may_wait = false;
    bool may_steer = false;
    bool may_interrupt = false;
    /// The interruption is the refusal of the next tool call, whenever that comes.
    bool interrupts_at_tool = false;
    /// Stays the same while the turn lasts, and differs for the next.
    std::string turn_key;
};

/// The queue as the user sees it. Nothing when it is empty and the chat takes no follow-ups.
std::optional<FollowUps> follow_ups_view(const CoreState& state, const SessionRecord& record,
                                         const TurnAbilities& turn);

/// Keeps the queue as the chat's; an empty one is forgotten.
void store_follow_up_queue(CoreState& state, std::string_view chat_id, FollowUps queue);

void drop_follow_up(CoreState& state, std::string_view chat_id, std::string_view follow_up_id);

/// Whether the user has yet to settle something of the chat's, before which no follow-up may go in.
bool awaits_user(const CoreState& state, std::string_view chat_id);
/// Whether the chat's hooks have a stop, a note or a reply to deliver, which goes first.
bool has_pending_instruction(const CoreState& state, std::string_view chat_id);
bool follow_up_delivery_blocked(const CoreState& state, std::string_view chat_id);

enum class Moment {
    Step,         ///< The agent is between two steps of a turn.
    TurnEnd,      ///< Its turn has ended by itself.
    Interrupted,  ///< Its turn was interrupted: only the follow-up that asked for that is due.
};

/// Takes the follow-up that is due out of the chat's queue.
std::optional<FollowUp> take_due_follow_up(CoreState& state, std::string_view chat_id,
                                           Moment moment);

/// Whether the follow-up is the first of its queue, and marked as sending.
bool is_being_sent(const CoreState& state, std::string_view chat_id, std::string_view follow_up_id);
/// Whether the entry of the record of what the user wrote is the chat's follow-up that is being
/// sent, and nothing else. Its queue saves it meanwhile, and gives it back from there, so the road
/// that carries it saves it no more.
bool is_saved_in_its_queue(const CoreState& state, const sessions::Words::Entry& entry);
/// The chat's follow-up that is being sent leaves its queue once its road holds its words joined
/// to others: the road saves them together, and gives them back together.
void hand_joined_follow_up_to_its_road(CoreState& state, std::string_view chat_id);

/// At the shut-down, before the roads that hold what the user wrote give it back: a follow-up that
/// is being sent, whose words one of them holds, leaves its queue, so that it comes back once, from
/// that road, and not after the restart as well.
void hand_follow_ups_being_sent_to_their_roads(CoreState& state);

/// Whether the follow-up that the user resumed may still be sent into the resting chat. Ask under
/// the lock that hands it over. Without a follow-up there is nothing to refuse.
Result<void> find_current_follow_up(const CoreState& state, std::string_view chat_id,
                                    const std::optional<std::string>& follow_up_id);

/// Gives the chat's agent a minute to end the turn that was just interrupted.
void expect_interruption(CoreState& state, std::string_view chat_id);
/// Pauses the queues whose agent has let that time pass. True when there were any.
bool expire_interruptions(CoreState& state);

}  // namespace pelko::follow_ups
