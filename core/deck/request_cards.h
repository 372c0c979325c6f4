#pragma once

#include <optional>
#include <string_view>

#include "core/records/card.h"
#include "core/sessions/tool_request.h"

/// The look of the cards on which an agent waits. Nothing here touches the deck.
namespace pelko::deck {

/// The approval or question card of a request; nothing for a question that cannot be shown. It may
/// look at a file and work out a diff, so make it on a worker, before taking the lock.
std::optional<Card> request_card(const sessions::ToolRequest& request, Timestamp now);
/// The same for a request that keeps only a shortened input (`InputKept::Shortened`): its card
/// shows `input`, the whole of what the agent asked with.
std::optional<Card> request_card(const sessions::ToolRequest& request, const json::Value& input,
                                 Timestamp now);

/// The card for the question that a question tool's request has come to. Touches no file.
std::optional<Card> agent_question_card(const sessions::ToolRequest& request, Timestamp now);

/// Whether the request is a call of the plan tool that holds no plan: Claude may give its plan only
/// in what it writes before the call.
bool lacks_plan(const sessions::ToolRequest& request);

/// Shows those words as the plan on the request's card.
void show_written_plan(Card& card, std::string_view words);

/// Turns the approval card of a plan into one that also chooses the mode to go on in.
void make_plan_approval(Card& card);

}  // namespace pelko::deck
