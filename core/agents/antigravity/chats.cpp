/*
 * Routes what the user does in an Antigravity chat to one of two back ends, the command line agent
 * or the editor. The form of the chat id makes that choice in sending, stopping, replying and
 * reporting what a turn allows. Replies to cards are entered in the sessions' record of words
 * before they go out, so a failed one can be given back on a notice with its card.
 */
#include "core/agents/antigravity/chats.h"

#include "base/utility.h"
#include "core/agents/antigravity/cli/chats.h"
#include "core/agents/antigravity/cli/requests.h"
#include "core/agents/antigravity/editor/chats.h"
#include "core/agents/antigravity/editor/interactions.h"
#include "core/agents/antigravity/state.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/state.h"
#include "core/store/answer_rules.h"

namespace pelko::antigravity {
namespace {

/// Hands the reply that the record holds as `id` to the chat, or keeps it until the editor's bridge
/// comes. What cannot go leaves the record, and comes back as `text` on a notice that shows
/// `answered`.
Result<void> hand_on_reply(Core& core, CoreState& state, const std::string& chat_id,
                           sessions::Words::Id id, const std::string& text, const Card* answered) {
    if (is_agy_cli_id(chat_id)) {
        // The entry's id goes along, so that the session works with the words already in the
        // record and does not take them for new ones.
        const auto sent = agy_cli_session_for_reply(core, state, chat_id, text, SendMode::NextStep,
                                                    std::nullopt, id);
        // The words have left the record; the notice gives them back with the card.
        if (!sent) reply_error_notice(state, chat_id, sent.error().message, text, answered);
        return sent;
    }
    const auto sent = send_or_hold_card_reply(core, state, id);
    if (!sent) {
        // On this path the entry is settled here, before the notice returns the text; otherwise
        // the words would be both in the record and on the notice.
        state.sessions->words.settle(id);
        antigravity_not_reached_card(state, chat_id, sent.error().message, text, answered);
    }
    return sent;
}

/// Words that the undo window held (`words`) go on to the chat as that same entry.
void send_reply(Core& core, CoreState& state, const Card& card, const std::string& text,
                std::optional<sessions::Words::Id> words) {
    // The card must belong to a chat, which is_antigravity_card tests.
    const auto& chat_id = *card.session_id;
    sessions::take_over_helper_run(state.store, chat_id, "card reply", wall_now());
    auto& record = state.sessions->words;
    // Held words are reused only while the record still has them; if not, the text is entered anew
    // with its card. The result of handing on is dropped, because a failure has already put up its
    // notice.
    const auto id = words && record.find(*words)
                        ? *words
                        : record.enter({.chat_id = chat_id,
                                        .text = text,
                                        .answered = card,
                                        .stage = sessions::Words::Stage::Sending});
    (void)hand_on_reply(core, state, chat_id, id, text, &card);
}

}  // namespace

Result<void> send_card_reply(Core& core, CoreState& state, sessions::Words::Id id) {
    const auto* reply = state.sessions->words.find(id);
    // An entry that is gone leaves nothing to send, which counts as success.
    if (!reply) return {};
    // A copy, because handing on may take the entry out of the record while its text and chat id
    // are still in use by reference.
    const std::optional given = *reply;
    return hand_on_reply(core, state, given->chat_id, id, given->text, answered_by(given));
}

bool is_antigravity_chat(const CoreState& state, std::string_view chat_id) {
    // A command line chat is known by its id alone, even without a stored session; any other needs
    // a record that names the agent.
    const auto* record = state.store.sessions.find(chat_id);
    return is_agy_cli_id(chat_id) || (record && record->session.agent == AgentKind::Antigravity);
}

bool is_antigravity_card(const CoreState& state, const Card& card) {
    return card.session_id &&
           (card.agent == AgentKind::Antigravity || is_antigravity_chat(state, *card.session_id));
}

void reply_to_antigravity(Core& core, CoreState& state, const Card& card, const Answer& answer,
                          std::optional<sessions::Words::Id> words) {
    // These cards hold no open request, so an answer travels as an ordinary message, and one that
    // yields no text sends nothing. Other kinds go to the code that answers a request of that back
    // end.
    if (card.kind == CardKind::Finished || card.kind == CardKind::Brief) {
        if (const auto text = answer_reply_text(card, answer))
            send_reply(core, state, card, *text, words);
    } else if (is_agy_cli_id(*card.session_id)) {
        answer_cli_request(core, state, card, answer, words);
    } else {
        answer_interaction(core, state, {card, answer, words});
    }
}

Result<void> send_message(Core& core, CoreState& state, std::string_view chat_id, std::string text,
                          SendMode mode, std::optional<std::string> follow_up) {
    return is_agy_cli_id(chat_id)
               ? agy_cli_session_for_reply(core, state, chat_id, std::move(text), mode,
                                           std::move(follow_up))
               : send_antigravity_message(core, state, chat_id, text, mode, std::move(follow_up));
}

Result<void> stop_turn(CoreState& state, std::string_view chat_id) {
    return is_agy_cli_id(chat_id) ? acp_interrupt(state, chat_id)
                                  : cancel_antigravity_turn(state, chat_id);
}

follow_ups::TurnAbilities turn_abilities(const CoreState& state, std::string_view chat_id) {
    if (is_agy_cli_id(chat_id)) {
        // Waiting needs only an open turn, while steering and interrupting need one that takes a
        // prompt.
        const auto turn = acp_turn_state(state, chat_id);
        return {.may_wait = turn.is_open,
                .may_steer = turn.takes_prompt,
                .may_interrupt = turn.takes_prompt};
    }
    // Without turn flags the default abilities go back. Otherwise the key is the time of the last
    // input, so it changes when a later input is recorded, and is empty when none is known.
    if (!agy_turn_flags(state, chat_id)) return {};
    const auto& request_time = lookup(state.antigravity->editor.trackers, chat_id)->last_input;
    return {.may_wait = true,
            .may_steer = true,
            .may_interrupt = true,
            .turn_key = request_time ? rfc3339(*request_time) : ""};
}

}  // namespace pelko::antigravity
