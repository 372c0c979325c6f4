#pragma once

#include "core/agents/antigravity/cli/state.h"

/// The requests of a running turn, while their cards wait for the user.
namespace pelko::antigravity {

/// Puts the request before the user; false when the turn takes no more. Takes the lock.
bool acp_permission_card(Core& core, std::string_view chat_id, AcpRequest request);

/// The agent has withdrawn a request. Gives the response that it is still owed. Takes the lock.
std::optional<std::string> acp_request_settled(Core& core, std::string_view chat_id,
                                               const json::Value& request_id);

/// Removes the chosen requests with their cards, and gives the responses that close them.
std::vector<std::string> withdraw_requests(CoreState& state, AgyCliSession& session,
                                           const std::function<bool(const AcpRequest&)>& chosen);
std::vector<std::string> withdraw_all_requests(CoreState& state, AgyCliSession& session);

/// False for an answer that does not fit the form field on its card. Such an answer is refused.
bool answer_applicable(const CoreState& state, const Answer& answer);

/// Why a typed answer comes back when its turn ended before it was written to the tool.
inline constexpr std::string_view turn_ended_text =
    "The turn ended before Antigravity CLI received this answer.";

/// Sends the answer to the tool, or asks for the form's next field. What the user typed for the
/// tool goes on in the entry of the record that held it (`words`) until it has been written, or
/// comes back with the reason.
void answer_cli_request(Core& core, CoreState& state, const Card& card, const Answer& answer,
                        std::optional<sessions::Words::Id> words);

/// The answer that carries the words is about to be written to the tool. False when they have left
/// the turn, or Pelko is closing, and it must not be written: they come back instead. A shut-down
/// waits for a write that has begun. Takes the lock.
bool agy_cli_answer_writing(Core& core, std::string_view chat_id, sessions::Words::Id words);
/// The write of that answer is over. Written, the words are delivered, as the tool has them now;
/// otherwise they stay with the turn, to come back when it ends. Takes the lock.
void agy_cli_answer_written(Core& core, std::string_view chat_id, sessions::Words::Id words,
                            bool written);

}  // namespace pelko::antigravity
