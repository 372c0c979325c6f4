#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/records/card.h"

/// Whether an answer fits its card, and what it then says to the agent.
namespace pelko::inline store {

/// The option by which the user leaves a field of an Antigravity form out.
inline constexpr std::string_view omit_field_option = "agy-omit-field";

/// False for an allow for the session or for good on a permission card that offers no such button.
bool offers_answer(const Card& card, const Answer& answer);
/// An answer that fails this test is refused and changes nothing.
bool answer_is_valid(const Card& card, const Answer& answer);

/// Whether the card offers a field for a note, as the window shows it.
bool card_takes_note(const Card& card);
/// A note on a request's card that offers none: it would go nowhere, or change what the answer
/// does.
bool carries_stray_note(const Card& card, const Answer& answer);

/// A note with an answer that sends none of it to the agent: "Done" on a finished card, a button
/// that sends nothing of its own on a finished card that takes no note (its reply went out of
/// reach), a card put off. Such an answer is refused, so that the words stay where they were typed.
bool leaves_note_behind(const Card& card, const Answer& answer);

/// Whether an id is chosen twice, or names no option that can be picked.
bool answer_pick_invalid(std::span<const std::string> chosen, std::span<const CardOption> options);

/// What the user typed, unless it is blank.
std::optional<std::string> answer_trimmed_note(const Answer& answer);

/// The note; failing that, for the main button, the text that the card or its choices stand for.
std::optional<std::string> answer_note_text(const Card& card, const Answer& answer);

/// A card whose answer may reply into its chat: a finished turn's card, and so a notice, or a
/// routine's brief.
bool card_takes_replies(const Card& card);

/// The message that the answer to a finished turn or a routine's brief sends into the chat.
std::optional<std::string> answer_reply_text(const Card& card, const Answer& answer);

/// The reply that the answer sends into the chat: `answer_reply_text`, but on a finished card that
/// offers no reply, only what the user typed. None for an answer that sends nothing, such as a
/// reply with nothing written.
std::optional<std::string> answer_sent_reply(const Card& card, const Answer& answer);

/// What the user wrote for the agent in the answer: the reply to a finished turn or a routine's
/// brief, or the note on a request. A restart must not lose it.
std::optional<std::string> answer_written_text(const Card& card, const Answer& answer);

/// The answer to a question: the chosen options in the order chosen, then the note.
std::optional<std::string> chosen_options_text(const Card& card, const Answer& answer);

/// Tells the agent which of the actions to do and which to skip.
std::string multi_select_answer_text(std::span<const ActionItem> actions,
                                     std::span<const std::string> chosen_ids);

}  // namespace pelko::inline store
