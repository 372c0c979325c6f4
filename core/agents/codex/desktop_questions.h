#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state/core.h"

/// The questions that Codex's desktop application asks while its turn goes on. No hook tells of
/// them, so the chat's rollout is watched. An answer given on a card waits for the chat's next
/// hook.
namespace pelko::codex {

constexpr Duration question_period = 750ms;

/// Brings the question cards of one chat, or of all that may have any, up to date. Call them
/// without the lock.
void read_codex_questions(Core& core, const std::string& chat_id);
void read_all_codex_questions(Core& core);

// The rest runs under the core lock.

/// The user has answered or dismissed a question's card.
void answer_desktop_question(Core& core, CoreState& state, const Card& card, const Answer& answer,
                             Timestamp now);

/// The answers that wait for this turn, as one text.
std::optional<std::string> take_question_replies(Core& core, CoreState& state,
                                                 std::string_view chat_id, std::string_view turn);

/// A prompt has begun this turn, which ends the questions of any other.
void set_question_hook_turn(Core& core, CoreState& state, const std::string& chat_id,
                            const std::string& turn);

/// Ends the chat's questions. An answer that still waits comes back to the user. True when there
/// were any.
bool remove_codex_question(Core& core, CoreState& state, const std::string& chat_id);

}  // namespace pelko::codex
