#pragma once

#include <string_view>

#include "base/result.h"
#include "core/state/core.h"
#include "core/store/answers.h"

/// What the user does with the deck. An answer is held for the undo window; its agent hears of it
/// when that is over, or with the next answer.
namespace pelko::replies {

/// Why an answer was refused whose card is no longer the one that the user answered: another
/// window or device answered it first, or it went. The user's words stay where they were typed.
inline constexpr std::string_view card_changed_refusal =
    "This card changed. Review the latest version.";

/// Why an answer was refused that carries a note to a card that offers none: the note would go
/// nowhere. The user's words stay where they were typed.
inline constexpr std::string_view stray_note_refusal =
    "This card takes no note. Answer it without one.";

/// Why an answer was refused that the card cannot take in some other way: a choice that it does not
/// offer, none where it needs one, a form's answer that does not fit its field, a time that has
/// passed. The user's words stay where they were typed.
inline constexpr std::string_view unfit_answer_refusal =
    "This answer does not fit this card. Change it and send it again.";

/// Why an answer was refused whose button sends nothing of the note typed with it: a finished
/// card's "Done", a card put off. The user's words stay where they were typed.
inline constexpr std::string_view unsent_note_refusal =
    "This button does not send your note. Send it another way, or clear it first.";

/// Why an allow with a note was refused where the agent's answer has no room for the note. The
/// user's words stay where they were typed.
inline constexpr std::string_view allow_note_refusal =
    "This agent cannot take a note with an allow. Deny and send it, or allow without it.";

/// Why the answer must be refused as it would lose the note typed with it, if it must.
std::optional<std::string_view> lost_note_refusal(const CoreState& state, const Card& card,
                                                  const Answer& answer);

/// An answer that does not fit its card changes nothing. One that does is on disk on return. Fails
/// with `card_changed_refusal` when the card is no longer on show to be answered, with
/// `stray_note_refusal` for a note that it does not take, with `lost_note_refusal` for a note that
/// would not reach the agent, and with `unfit_answer_refusal` for an answer that it cannot take
/// otherwise.
Result<void> core_answer(Core& core, Answer answer);
/// The same under the lock, without publishing.
void apply_card_answer(Core& core, CoreState& state, Answer answer);

/// Takes the last answer back, if there is still time.
void core_undo(Core& core);
/// The same for another device, which names the card that it means. True when that is back.
bool core_remote_undo(Core& core, std::string_view card_id);

void core_return_skipped(Core& core);

/// What the passing of time does to the deck: held answers go out, cards expire and cards that were
/// put off come back. It goes by the wall clock, so it catches up after the computer has slept.
void core_tick(Core& core);

/// Gives each card's answer to its agent, and releases the agents behind unanswered ones.
void settle_removed_cards(Core& core, CoreState& state, RemovedCards removed);

/// Carries out at once an answer with words that the undo window holds on a card of the chat, as
/// the end of the window would, so that those words reach the chat before anything that comes
/// after them; undo is no longer offered for it. True when there was one. Under the lock.
bool settle_held_words_of_chat(Core& core, CoreState& state, std::string_view chat_id);

}  // namespace pelko::replies
