/*
 * Turns the tool's requests into cards, and the user's answers into messages for the turn. A
 * request stays in its session under its card's id until it is answered or withdrawn, and either
 * one takes it out, so it is closed once. An answer goes through the session's channel to the
 * turn, which calls agy_cli_answer_writing before its write and agy_cli_answer_written after it.
 * Typed words stay in unwritten_answers in between, so that they can come back if the turn ends.
 * Functions that are given a CoreState work under their caller's hold on it; the others take the
 * lock.
 */
#include "core/agents/antigravity/cli/requests.h"

#include "base/utility.h"
#include "core/agents/antigravity/cli/acp_cards.h"
#include "core/agents/antigravity/cli/chats.h"
#include "core/agents/antigravity/state.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/sessions/open_requests.h"
#include "core/sessions/state.h"
#include "core/store/answer_rules.h"
#include "core/store/sessions.h"

namespace pelko::antigravity {
namespace {

void ask(Core& core, CoreState& state, std::string_view chat_id, AgyCliSession& session,
         AcpRequest request, sessions::Place place) {
    const auto now = wall_now();
    // The order matters: the card is made from the request before that is moved into the map, and
    // the card's id is read before the card is moved on.
    Card card = agy_form_card(chat_id, request, now);
    session.requests.emplace(card.id, std::move(request));
    sessions::show_waiting_card(core, state, std::move(card), place, now);
}

/// The entry in which what the user typed goes on with the response, at `Words::Stage::Sending`:
/// the one that held it, or else one of its own. None when the response carries nothing typed.
std::optional<sessions::Words::Id> typed_words(CoreState& state, const Card& card,
                                               const Answer& answer, const AcpRequest& request,
                                               std::optional<sessions::Words::Id> words) {
    auto note = answer_trimmed_note(answer);
    if (!note || answer.action != "primary" || !std::holds_alternative<AcpForm>(request.asked))
        return std::nullopt;
    auto& record = state.sessions->words;
    // If there is no entry, or it cannot be moved to Sending, a new one is entered at that stage,
    // with the card's fields so that the words keep their context.
    if (words && record.move(*words, sessions::Words::Stage::Sending)) return words;
    Card answered;
    deck::card_live_fields(answered, card);
    return record.enter({.chat_id = *card.session_id,
                         .text = *std::move(note),
                         .reason = std::string(deck::stopped_waiting_reason),
                         .answered = std::move(answered),
                         .stage = sessions::Words::Stage::Sending});
}

}  // namespace

bool acp_permission_card(Core& core, std::string_view chat_id, AcpRequest request) {
    auto state = core.lock();
    auto* session = find_cli_session(state, chat_id);
    // A stopping turn takes no new card, since its requests are being closed.
    if (!session || session->stopping) return false;
    ask(core, state, chat_id, *session, std::move(request), sessions::Place::InTurn);
    publish_core_change(core, state);
    return true;
}

std::optional<std::string> acp_request_settled(Core& core, std::string_view chat_id,
                                               const json::Value& request_id) {
    auto state = core.lock();
    auto* session = find_cli_session(state, chat_id);
    if (!session) return std::nullopt;
    // The tool knows the request by its own id, not by the id of the card.
    const auto responses = withdraw_requests(
        state, *session, [&](const AcpRequest& request) { return request.id == request_id; });
    // Nothing was open under that id, for instance because the user has just answered: no response
    // is owed, and the chat's state stays.
    if (responses.empty()) return std::nullopt;
    set_session_state(state->store, chat_id, SessionState::Working, wall_now());
    publish_core_change(core, state);
    return responses.front();
}

std::vector<std::string> withdraw_requests(CoreState& state, AgyCliSession& session,
                                           const std::function<bool(const AcpRequest&)>& chosen) {
    std::vector<std::string> responses;
    // The card is removed and the response built inside the test, while the request still exists;
    // it is erased right after.
    std::erase_if(session.requests, [&](const auto& entry) {
        const auto& [card_id, request] = entry;
        if (!chosen(request)) return false;
        deck::remove_card(state, card_id);
        responses.push_back(acp_form_response(request));
        return true;
    });
    return responses;
}

std::vector<std::string> withdraw_all_requests(CoreState& state, AgyCliSession& session) {
    return withdraw_requests(state, session, [](const AcpRequest&) { return true; });
}

bool answer_applicable(const CoreState& state, const Answer& answer) {
    if (answer.action != "primary") return true;
    for (const auto& [chat_id, session] : state.antigravity->cli.sessions) {
        const auto* request = lookup(session.requests, answer.card_id);
        const auto* form = request ? std::get_if<AcpForm>(&request->asked) : nullptr;
        // The first field in the list is the one that the card shows. An answer whose card has no
        // form behind it passes, and answer_cli_request deals with a request that has gone.
        if (form) return acp_form_answer(form->fields.front(), answer).has_value();
    }
    return true;
}

void answer_cli_request(Core& core, CoreState& state, const Card& card, const Answer& answer,
                        std::optional<sessions::Words::Id> words) {
    const auto& chat_id = *card.session_id;
    auto* session = find_cli_session(state, chat_id);
    if (!session || !session->requests.contains(card.id)) {
        // The request left with its turn: what the user wrote on its card comes back.
        if (words) give_back_cli_words(state, *words, deck::stopped_waiting_reason);
        return;
    }

    // Taken out before anything else, so that a second answer to the same card ends in the branch
    // above. If the form has more to ask, ask() stores the request again under a new card.
    AcpRequest request = std::move(session->requests.extract(card.id).mapped());
    auto response = answer_acp_request(request, answer);
    auto typed = typed_words(state, card, answer, request, words);
    auto& unwritten = session->unwritten_answers;
    if (auto* form = std::get_if<AcpForm>(&request.asked); form && answer.action == "primary") {
        // What was typed on the form's earlier fields goes on with this answer.
        if (!typed) {
            typed = form->typed;
        } else if (form->typed && state.sessions->words.fold(*form->typed, *typed)) {
            typed = form->typed;
        } else {
            unwritten.push_back(*typed);
        }
        // Kept with the request, so that the form's next field finds it.
        form->typed = typed;
    }
    if (auto* form = std::get_if<AcpForm>(&request.asked); form && answer.action != "primary") {
        // A decline carries nothing that the user typed, on this field or the earlier ones.
        if (words) give_back_cli_words(state, *words, deck::declined_form_reason);
        if (form->typed) {
            std::erase(unwritten, *form->typed);
            give_back_cli_words(state, *form->typed, deck::declined_reason);
        }
    }
    // No response yet means that the form has a further field, which takes the place of the
    // answered card.
    if (!response)
        return ask(core, state, chat_id, *session, std::move(request), sessions::Place::Top);
    // The send fails once the turn has closed its channel. The words then leave the unwritten
    // answers before they are given back, and the chat is not set to working.
    if (!session->events.send(turn_event::Send{*std::move(response), typed})) {
        if (typed) {
            std::erase(unwritten, *typed);
            give_back_cli_words(state, *typed, turn_ended_text);
        }
        return;
    }
    set_session_state(state.store, chat_id, SessionState::Working, wall_now());
}

bool agy_cli_answer_writing(Core& core, std::string_view chat_id, sessions::Words::Id words) {
    auto state = core.lock();
    auto* session = find_cli_session(state, chat_id);
    // Words that were given back in the meantime are no longer in the list, and their answer must
    // not reach the tool as well.
    if (state->shutting_down || !session || !contains(session->unwritten_answers, words))
        return false;
    // From here until agy_cli_answer_written clears it, this mark holds up a shut-down.
    session->answer_being_written = words;
    return true;
}

void agy_cli_answer_written(Core& core, std::string_view chat_id, sessions::Words::Id words,
                            bool written) {
    auto state = core.lock();
    auto* session = find_cli_session(state, chat_id);
    if (!session) return;
    // Cleared even if the write failed, or a shut-down would go on waiting for it.
    session->answer_being_written.reset();
    // Only words that still belonged to the turn are marked as delivered. After a failed write the
    // erase is not reached, and they stay in the list.
    if (written && std::erase(session->unwritten_answers, words))
        state->sessions->words.delivered(words);
    // Delivered, it leaves the state file; and a shut-down may be waiting for the write.
    publish_core_change(core, state);
}

}  // namespace pelko::antigravity
