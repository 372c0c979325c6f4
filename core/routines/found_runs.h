#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/readings/read_message.h"
#include "core/state/core.h"

/// What becomes of a finished run of work that an agent scheduled by itself: a card, or none, as
/// the user chose for the routine, and a line in its history in "helper.json".
namespace pelko::routines {

/// The run's result: "Same as the last run." when its final message is that of the previous run,
/// else what the helper reads, or no reading when no helper may. Under the lock; a reading goes
/// on in the background.
void read_run_result(Core& core, CoreState& state, const FoundRun& run, std::string_view chat_id,
                     std::string_view message, const std::optional<std::string>& lead,
                     bool is_antigravity, Timestamp now);

/// Posts the run's card, or none, and records the run. A card that needs the user is offered to
/// whoever notifies, and one that was read is owed a better reading as any other card would be.
/// Under the lock.
void apply_run_reading(Core& core, CoreState& state, const FoundRun& run, std::string_view chat_id,
                       std::string_view message, const std::optional<std::string>& lead,
                       const std::optional<readings::ReadMessage>& read, bool is_antigravity,
                       Timestamp now);

/// The agent that a routine key names: "antigravity:…", "codex:…", else Claude.
AgentKind routine_key_agent(std::string_view key);

/// Writes "helper.json" from the history. Under the lock, so that it follows the history.
void write_helper_json(const Core& core, const CoreState& state);

/// Reads "helper.json" back, at start-up.
void load_run_history(const CoreConfig& config, CoreState& state);

}  // namespace pelko::routines
