#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state/core.h"

/// Telling a turn that an agent's own scheduled work started from any other.
namespace pelko::routines {

/// Notes, from the agents' folders, which of them keep scheduled work. Reads files; call it
/// without the lock.
void survey_scheduled_work(Core& core);

/// When the chat's agent keeps scheduled work, finds out in the background whether the turn was a
/// run of it; if so, the turn's card gives way to the run's result while the user has not
/// answered it. Under the lock.
void check_found_run(Core& core, CoreState& state, std::string_view chat_id,
                     const std::string& card_id, std::string_view message,
                     const std::optional<std::string>& notice, Timestamp now);

/// The scheduled work that started the chat's turn, if any. Reads files; without the lock.
std::optional<FoundRun> discover_agent_automation(const CoreConfig& config, AgentKind agent,
                                                  std::string_view chat_id,
                                                  const std::optional<std::string>& transcript);

}  // namespace pelko::routines
