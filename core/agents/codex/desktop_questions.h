#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/sessions/words.h"
#include "core/state/core.h"

/// The questions that Codex's desktop application asks while its turn goes on. No hook tells of
/// them, so the chat's rollout is watched. An answer given on a card waits for the chat's next
/// hook, as an entry of the record of what the user wrote.
namespace pelko::codex {

constexpr Duration question_period = 750ms;

/// Why an answer comes back when its question closes before Codex has it.
inline constexpr std::string_view question_closed_reason =
    "The question closed before your reply was sent.";
/// Why a note comes back when the user dismisses the question in Pelko: nothing takes it to Codex.
inline constexpr std::string_view dismissed_reason =
    "You dismissed the question in Pelko, so your note was not sent.";

/// Brings the question cards of one chat, or of all that may have any, up to date. Call them
/// without the lock.
void read_codex_questions(Core& core, const std::string& chat_id);
void read_all_codex_questions(Core& core);

// The rest runs under the core lock.

/// The user has answered or dismissed a question's card. An answer that the undo window held goes
/// on as that entry, `words`.
void answer_desktop_question(Core& core, CoreState& state, const Card& card, const Answer& answer,
                             Timestamp now,
                             std::optional<sessions::Words::Id> words = std::nullopt);

/// The answers that wait for this turn, as one entry of the record, which stays there for the road
/// that hands it to Codex.
std::optional<sessions::Words::Id> take_question_replies(CoreState& state, std::string_view chat_id,
                                                         std::string_view turn);

/// Every answer of the chat's questions that still waits, as one entry, whatever its turn.
std::optional<sessions::Words::Id> take_all_question_replies(CoreState& state,
                                                             std::string_view chat_id);

/// A prompt has begun this turn, which ends the questions of any other.
void set_question_hook_turn(Core& core, CoreState& state, const std::string& chat_id,
                            const std::string& turn);

/// Ends the chat's questions. An answer that still waits comes back to the user, for `reason`.
/// True when there were any.
bool remove_codex_question(Core& core, CoreState& state, const std::string& chat_id,
                           std::string_view reason = question_closed_reason);

}  // namespace pelko::codex
