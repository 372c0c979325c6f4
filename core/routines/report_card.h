#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records/card.h"
#include "core/records/routine.h"

/// The cards that a routine's run ends with. Nothing here touches the deck.
namespace pelko::routines {

/// The card of a run that went well: the short report that a routine with `brief` asks for, or
/// else the card of any finished turn. Both lead to the full chat.
Card routine_report_card(std::string card_id, Timestamp now, const Routine& routine,
                         std::string_view chat_id, std::string_view message,
                         const std::optional<std::string>& recap);

/// The notice that the routine did not run, and why.
Card routine_not_run_notice(std::string card_id, Timestamp now, const Routine& routine,
                            std::string reason, const std::optional<std::string>& chat_id);

/// What the user is told of an agent that would not start for the routine.
std::string agent_start_error_message(const Routine& routine, std::string_view error);

/// A report's line without its heading marks and emphasis.
std::string clean_report_line(std::string_view line);
/// The text of a line of a list ("- ", "* ", "• ", "1. ", "2) "); none for any other line.
std::optional<std::string> report_list_item(std::string_view line);

}  // namespace pelko::routines
