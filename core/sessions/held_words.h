#pragma once

#include <optional>
#include <string_view>

#include "core/sessions/words.h"
#include "core/state/core.h"

/// The note of the answer that the undo window holds lives in the record of what the user wrote,
/// at `Words::Stage::Held`; the held answer keeps only the entry's id (`HeldAnswer::words`).
namespace pelko::sessions {

/// Takes the note of the answer just held into the record, when it holds words for the agent.
void hold_answer_words(CoreState& state);

/// `answer` as the user gave it, its note back from the entry that `words` names.
Answer with_held_words(const CoreState& state, Answer answer, std::optional<Words::Id> words);
/// The held answer as the user gave it. There must be one.
Answer held_answer(const CoreState& state);

/// The words of a held answer leave the record for the road that took them on, which makes its own
/// notice should they not arrive. Words that went on into hooks' answers stay, as those hooks'.
void hand_on_held_words(CoreState& state, std::optional<Words::Id> words);

/// The entry in which the reply of a held answer goes on to its agent as Pelko closes: the one that
/// the undo window held its note in (`words`), or else one of its own that shows `answered`, at
/// `Words::Stage::Sending`. Either comes back for `deck::closed_reason` unless the road says why.
Words::Id carry_on_held_reply(CoreState& state, const Card& answered, std::string text,
                              std::optional<Words::Id> words);

/// The card leaves with its held answer unsent: what the user wrote on it comes back, with
/// `reason`. Nothing happens when the undo window holds no answer to that card.
void give_back_held_words(CoreState& state, std::string_view card_id, std::string_view reason);

/// The answer that the undo window holds on the card, which its agent has yet to hear.
std::optional<HeldAnswer> held_answer_on(const Store& store, std::string_view card_id);

/// The card left, with the draft that an answer taken back left on it: the draft comes back, with
/// `reason`, unless `unsent`, the answer that the undo window held on the card, wrote something
/// newer, which comes back in its place.
void give_back_draft(CoreState& state, const Card& card, const std::optional<HeldAnswer>& unsent,
                     std::string_view reason);

/// Gives back the held words whose answer some road let go without settling them, with the reason
/// of their entry. True when there were any.
bool give_back_stray_held_words(CoreState& state);

}  // namespace pelko::sessions
