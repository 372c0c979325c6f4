#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state/core_state.h"
#include "core/store/archive.h"

/// A chat's finished cards. Whether a reply can reach the chat changes over time, and they follow.
namespace pelko::deck {

/// What a card says in place of its reply button.
inline constexpr std::string_view open_in_claude_notice =
    "Claude has this chat open. Reply there, or open another chat in Claude to reply from here.";
inline constexpr std::string_view restarted_notice =
    "I restarted. Reply comes back when this session checks in, or reply in its own window.";
inline constexpr std::string_view unreachable_notice =
    "I can't reach this session from here. Reply in its own window.";
inline constexpr std::string_view antigravity_unreachable_notice =
    "Pelko can't reach Antigravity right now; answer it in Antigravity.";
/// What a notice says beside the reply button that it gained once its chat could take a reply
/// again, so that its reason, which told why the words did not get there, is not taken to deny it.
inline constexpr std::string_view replies_again_notice = "It can take a reply again.";

/// The title of the card that a turn which Claude Code could not finish leaves in a chat that its
/// hooks tell of.
inline constexpr std::string_view claude_turn_failed_title =
    "Claude Code could not finish that turn.";

/// Why a reply was not delivered, where that stays worth knowing once the chat can be reached
/// again.
inline constexpr std::string_view ended_turn_reason =
    "It ended its turn without picking up your reply.";
inline constexpr std::string_view closed_reason = "Pelko closed before your reply was sent.";
/// Claude Code refused its turns for want of a sign-in.
inline constexpr std::string_view signed_out_reason =
    "Claude Code was not signed in, so your reply was not sent.";
/// A note for a turn that the user stopped before the agent took the note up.
inline constexpr std::string_view stopped_before_note_reason = "Stopped before your note was sent.";
inline constexpr std::string_view session_gone_reason =
    "The session ended before it picked up your reply.";
inline constexpr std::string_view typed_instead_reason =
    "Your reply was not sent because you typed in its window.";
inline constexpr std::string_view typed_first_reason =
    "Your reply was not picked up before you typed in its window.";
/// An answer on a card whose hook went without reading it.
inline constexpr std::string_view stopped_waiting_reason =
    "It stopped waiting before your answer reached it.";
/// An answer held back for its undo window, on a card whose agent took the question back.
inline constexpr std::string_view withdrawn_reason =
    "It took the question back before your answer reached it.";
/// The same, on a card whose session ended meanwhile: its process went, or it said it ended.
inline constexpr std::string_view session_ended_reason =
    "The session ended before your answer reached it.";
/// The same, on a card whose request the user's own message was given in its place.
inline constexpr std::string_view message_instead_reason =
    "You sent a message in its place, so this answer was not sent.";
/// What an answer taken back left on such a card, which held no answer when the message came.
inline constexpr std::string_view message_before_answer_reason =
    "You sent a message before you answered this card.";
/// The same, on a card that the user answered in the agent's own window meanwhile.
inline constexpr std::string_view answered_elsewhere_reason =
    "It was answered in its own window before your answer reached it.";
/// The answers on the earlier questions of a request, or fields of a form, whose later one the user
/// declined: only the answers to all of them carry what was written on the earlier ones.
inline constexpr std::string_view declined_reason =
    "You declined a later question, so your earlier answers were not sent.";
/// A note typed on the card of a form, or of a question, that the user declined: the decline has no
/// room for what was typed.
inline constexpr std::string_view declined_form_reason =
    "You declined the form, so your note was not sent.";
inline constexpr std::string_view declined_question_reason =
    "You declined the question, so your note was not sent.";
/// The same, where a later question's hold ran out: nothing answers it, so the agent asks all of
/// them itself.
inline constexpr std::string_view expired_reason =
    "A later question expired, so it asked in its own window and your earlier answers were not "
    "sent.";

/// Opens the Antigravity editor.
Link antigravity_link();

/// The card for a message, with the reply button or the notice that the chat's reach calls for, and
/// a link to the application that shows the chat. It is not put into the deck.
Card reply_route_notice(const CoreState& state, std::string card_id, Timestamp now,
                        std::string_view chat_id, std::string_view message);

/// Puts such a card into the deck in place of the chat's last one, with `lead` ahead of its body.
/// Gives the card's id.
std::string post_turn_card(CoreState& state, std::string_view chat_id, std::string_view message,
                           const std::optional<std::string>& lead, Timestamp now);
/// The same, and the chat is finished.
std::string post_session_card(CoreState& state, std::string_view chat_id, std::string_view message,
                              const std::optional<std::string>& lead, Timestamp now);

/// The finished card made anew from its message and its record, under the reach that it has.
Card card_with_record(const Card& stored, const CardRecord& record, std::string_view message);

/// Starts a card's record afresh for this message, and has the files that it names looked for.
void record_card_message(CoreState& state, const std::string& card_id, std::string_view message,
                         const std::optional<std::string>& lead = {});

/// The id of the card that the chat's next turn replaces. Any further such cards are removed.
std::optional<std::string> chat_notice_cards(CoreState& state, std::string_view chat_id);

/// Brings the chat's finished cards in line with its reach and its last message. True when one
/// changed.
bool redeliver_for_chat(CoreState& state, std::string_view chat_id);

/// Gives the user back a text that did not reach the chat. `answered` is the card that it answered.
/// An empty text makes no notice.
void post_undelivered_reply(CoreState& state, std::string_view chat_id, std::string_view reason,
                            std::string_view written, Timestamp now,
                            const Card* answered = nullptr);

/// The same in place of the chat's finished cards, for a chat that has come to rest; the notices
/// that give back earlier words stay beside it. The notice shows `answered`, or else the first of
/// the cards that it replaced. With an empty text, the chat's cards stay and no notice comes.
void session_ended_card(CoreState& state, std::string_view chat_id, std::string_view reason,
                        std::string_view written, Timestamp now, const Card* answered = nullptr);

/// Which of the chat's finished cards stay. A kept notice gives back what the user wrote, and stays
/// until the user has dealt with it, as does a card with a draft on it; a report is a routine's.
enum class Spare { Nothing, KeptNotices, ReportsAndKeptNotices };

void remove_finished_cards(CoreState& state, std::string_view chat_id,
                           Spare spare = Spare::Nothing);

/// The words of the user's that the card holds: a draft is never sent, and a notice that gives
/// words back tells by its title whether they may have reached the agent.
HeldWords held_words(const CardState& cards, const Card& card);

/// A new turn begins, or one failed: the chat's turn cards go, but not the notices that give back
/// what the user wrote. In a helper run that is not the user's doing, so its reports stay too.
void clear_turn_cards(CoreState& state, std::string_view chat_id);

}  // namespace pelko::deck
