#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/codex/live_session.h"
#include "core/deck/cards.h"
#include "core/deck/turn_card.h"
#include "core/sessions/words.h"

/// The cards by which the user hears that something went wrong in a Codex chat.
namespace pelko::codex {

inline constexpr std::string_view stopped_before_note = "Stopped before your note was sent.";
inline constexpr std::string_view stopped_before_message =
    "Codex stopped before your message was sent.";
inline constexpr std::string_view turn_failed_title = "Codex could not finish that turn.";
/// Why words come back from a run of Codex's queue that did not end in time: it may have handed
/// them on before it was ended.
inline constexpr std::string_view unconfirmed_queue_reason =
    "Codex did not confirm in time that it got your message. Check the chat before sending again.";
using deck::unconfirmed_title;
/// Why a turn that Codex could not run without its sign-in ended, and how to go on.
inline constexpr std::string_view signed_out_text =
    "Codex is not signed in. Run `codex login` in a terminal, then try again.";
/// Why a routine's run in Codex did not run when the user stopped its turn.
inline constexpr std::string_view stopped_run_reason = "It was stopped from Pelko.";

/// What Codex said of a failure, short enough for a card.
std::string failure_summary(std::string_view said);

struct Failure {
    std::string_view title;
    std::string detail;
    deck::Replies replies = deck::Replies::Impossible;
    deck::OnNextTurn fate = deck::OnNextTurn::Replace;
    /// The card that the words that it gives back answered, which it shows.
    std::optional<Card> answered;
};
void post_failure(CoreState& state, std::string_view chat_id, Failure failure, Timestamp now);

/// Gives the user back a text that Codex never got.
void post_unsent_text(CoreState& state, std::string_view chat_id, std::string_view reason,
                      std::string_view text, Timestamp now,
                      deck::Replies replies = deck::Replies::Possible);

/// The same for words that left the record, on the card that they answered where they answered one.
void post_unsent_entry(CoreState& state, const sessions::Words::Entry& entry,
                       std::string_view reason, Timestamp now,
                       deck::Replies replies = deck::Replies::Possible);
/// Gives back the replies to cards among `messages`, each on a notice that shows its card. The
/// others stay in the record.
void give_back_card_replies(CoreState& state, const std::vector<Message>& messages,
                            std::string_view reason, deck::Replies replies);
/// Gives back words that Codex did not confirm it got, and may have, on a notice that says so and
/// shows the card that they answered where they answered one.
void post_unconfirmed_entry(CoreState& state, const sessions::Words::Entry& entry,
                            std::string_view reason, Timestamp now, deck::Replies replies);
/// Gives back all of `messages`: the replies to cards each on a notice that shows its card, and
/// the others together on one.
void give_back_messages(CoreState& state, std::string_view chat_id,
                        const std::vector<Message>& messages, std::string_view reason,
                        deck::Replies replies);
/// The card that the first reply to a card among `messages` answered.
std::optional<Card> answered_card(const sessions::Words& words,
                                  const std::vector<Message>& messages);

}  // namespace pelko::codex
