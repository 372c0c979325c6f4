#pragma once

#include "core/agent_files/antigravity/pending_step.h"
#include "core/records/card.h"

/// From a waiting step to its cards, and from their answers to what the editor is told.
namespace pelko::antigravity {

/// A new card for the step; for a step with questions, for the one at that index.
Card antigravity_step_card(std::string_view chat_id, const antigravity_files::PendingStep& step,
                           size_t question_index, Timestamp now);

/// What the editor is to be told. Nothing when the answer does not fit, and while questions remain:
/// `responses` keeps the answers so far.
std::optional<json::Object> antigravity_interaction(const antigravity_files::PendingStep& step,
                                                    const Card& card, const Answer& answer,
                                                    json::Array& responses);

}  // namespace pelko::antigravity
