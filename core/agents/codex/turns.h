#pragma once

#include <set>
#include <string>

#include "base/json/value.h"
#include "core/agents/codex/live_chat.h"

/// The ends of the turns that Pelko runs. Call these under the core lock.
namespace pelko::codex {

/// Which of the words that the chat's running turn was given, its answers and steers, Codex has
/// written down as handed on to its model, which it does at the turn's next step: the turn or its
/// app-server can end before any step of it shows that. Reads the rollout with the lock released.
std::set<sessions::Words::Id> words_handed_on(Core& core, const std::string& chat_id);

/// Codex reports that a turn is over. What was queued meanwhile becomes the next one.
/// `handed_on` are the answers and steers that Codex wrote down before the turn ended.
void handle_turn_completed(const LiveChat& chat, const json::Value& turn,
                           const std::set<sessions::Words::Id>& handed_on);

/// Makes the follow-up that is due the next turn. False when none was.
bool queue_due_follow_up(const LiveChat& chat, const TurnOutcome& outcome);

/// The turn has finished a step: hands it the follow-up that waits for one.
void steer_due_follow_up(const LiveChat& chat);

/// Shows how the chat's last turn went, and closes an app-server that has nothing left to do.
void conclude_turn(const LiveChat& chat, const TurnOutcome& outcome);

/// Concludes the turn whose outcome was kept for an unanswered steer. False when none was.
bool conclude_kept_turn(const LiveChat& chat);

}  // namespace pelko::codex
