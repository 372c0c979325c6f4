#pragma once

#include "core/readings/entries.h"

/// What becomes of a card whose reading failed.
namespace pelko::readings {

/// The pause before another try after that many attempts, a little longer than configured so that
/// cards that failed together do not come back together. Nothing once the tries are used up.
std::optional<Duration> helper_retry_delay(const CoreConfig& config, std::uint32_t attempts,
                                           std::string_view card_id);

/// Lets the card be seen, and has it wait for Antigravity's editor to come up, or say why it has
/// no summary, or be tried again: then it gives the pause, and the caller starts the job anew.
std::optional<Duration> no_summary_reason(Core& core, CoreState& state, const std::string& card_id,
                                          HelpingEntry& entry, const ReadFailure& failure,
                                          const HelperSurvey& survey);

}  // namespace pelko::readings
