#include "core/sessions/open_requests.h"

#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/deck/request_cards.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/chat_runs.h"
#include "core/sessions/denials.h"
#include "core/sessions/held_words.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/hook_output.h"
#include "core/sessions/state.h"
#include "core/store/answer_rules.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::sessions {
namespace {

/// Why a card leaves, where its window should say so of what was typed on it and not sent.
std::optional<CardLeaving> leaving_for(std::string_view unheard) {
    if (unheard == deck::expired_reason) return CardLeaving::Expired;
    if (unheard == deck::session_ended_reason || unheard == deck::session_gone_reason) {
        return CardLeaving::SessionEnded;
    }
    return std::nullopt;
}

/// Why the draft on a card that held no answer comes back: a reason that tells of an answer not
/// sent tells, for it, that none was given.
std::string_view unanswered_reason(std::string_view unheard) {
    return unheard == deck::message_instead_reason ? deck::message_before_answer_reason : unheard;
}

bool is_claude_route(RouteKind kind) {
    return kind == RouteKind::ClaudeControl || kind == RouteKind::ClaudeHook;
}

OpenRequest* find_same_request(CoreState& state, const ToolRequest& request) {
    for (auto& [card_id, open] : state.sessions->open_requests) {
        const auto& known = open.request;
        if (known.chat_id == request.chat_id && known.agent_id == request.agent_id &&
            known.prompt_id == request.prompt_id &&
            known.is_call_of(request.tool_name, request.input)) {
            return &open;
        }
    }
    return nullptr;
}

/// The note on a question that another follows waits in the request, after those on the questions
/// before it, for the last answer to carry it on. `words` is the record's entry that held it.
void keep_earlier_words(CoreState& state, OpenRequest& open, const Card& card, const Answer& answer,
                        std::optional<Words::Id> words) {
    auto& record = state.sessions->words;
    const std::string reason(deck::stopped_waiting_reason);
    // The entry that held the note for the undo window is the request's from now on.
    if (!words || !record.take_over(*words, reason, Words::Stage::NextStep)) {
        auto note = answer_trimmed_note(answer);
        if (!note) return;
        Card answered;
        deck::card_live_fields(answered, card);
        words = record.enter({.chat_id = open.request.chat_id,
                              .text = *std::move(note),
                              .reason = reason,
                              .answered = std::move(answered),
                              .stage = Words::Stage::NextStep});
    }
    if (!open.words || !record.fold(*open.words, *words)) open.words = words;
}

/// The request leaves without the answer to its last question: what was written on the earlier
/// ones comes back, with the note of the answer that the undo window held for it, if any.
void give_back_earlier_words(CoreState& state, const OpenRequest& open,
                             const std::optional<HeldAnswer>& unsent, std::string_view reason) {
    if (!open.words) return;
    auto& record = state.sessions->words;
    if (unsent && unsent->words) record.fold(*open.words, *unsent->words);
    record.give_back(state, *open.words, reason);
}

void ask_next_question(Core& core, CoreState& state, OpenRequest open, const Card& answered,
                       Timestamp now) {
    Card card = deck::agent_question_card(open.request, now).value();
    card.expires_at = answered.expires_at;
    state.sessions->open_requests.emplace(card.id, std::move(open));
    show_waiting_card(core, state, std::move(card), Place::Top, now);
}

/// The chat asked for the user only on the cards of its requests: with the last of them gone, it
/// takes `then`. A request that still waits keeps the chat as it is.
void stop_needing_user(CoreState& state, std::string_view chat_id, SessionState then) {
    const auto* record = state.store.sessions.find(chat_id);
    if (!record || record->session.state != SessionState::NeedsYou) return;
    if (has_open_request(state, chat_id)) return;
    set_session_state(state.store, chat_id, then, wall_now());
}

/// What the user wrote on the card comes back, as the answer will not reach its agent.
void give_back_unsent_answer(CoreState& state, const HeldAnswer& unsent, std::string_view reason,
                             Timestamp now) {
    if (unsent.words) {
        state.sessions->words.give_back(state, *unsent.words, reason);
        return;
    }
    if (!unsent.card.session_id) return;
    if (const auto text = answer_written_text(unsent.card, unsent.answer)) {
        deck::post_undelivered_reply(state, *unsent.card.session_id, reason, *text, now,
                                     &unsent.card);
    }
}

/// The held answer had set the chat working, as if its agent would go on.
void stop_working_for_answer(CoreState& state, const HeldAnswer& unsent, Timestamp now) {
    const auto& chat_id = *unsent.card.session_id;
    const auto* record = state.store.sessions.find(chat_id);
    if (record && record->session.state == SessionState::Working &&
        !has_open_request(state, chat_id)) {
        set_session_state(state.store, chat_id, SessionState::Idle, now);
    }
}

/// Claude Code, told to stop, by its hook or on its input, drops the message of the denial: its
/// model never reads what the user wrote with it, not even in the turn after.
bool drops_stop_note(const OpenRequest& open, const PermissionDecision& decision) {
    const auto* deny = std::get_if<Deny>(&decision);
    return deny && deny->interrupt && std::ranges::any_of(open.routes, [](const auto& route) {
               return is_claude_route(route.kind);
           });
}

/// Codex's hook allows a call with no room for a note, but the hook of the call's result gives its
/// model further context: what the user wrote with the allow goes with that. The call, by which
/// that hook names it, when the answer is such an allow.
std::optional<Words::Call> call_that_carries_note(const OpenRequest& open,
                                                  const PermissionDecision& decision) {
    const auto* allow = std::get_if<Allow>(&decision);
    if (!allow || !allow->note || !open.waits_only_on(RouteKind::CodexHook)) return std::nullopt;
    return Words::Call{.tool = open.request.tool_name,
                       .command = std::string(open.request.input["command"].string_or())};
}

}  // namespace

AnswerRoute claude_hook_route(ConnectionId connection, ReplySlot slot) {
    return {
        .kind = RouteKind::ClaudeHook,
        .connection = connection,
        .deliver = [slot = std::move(slot)](CoreState&, const ToolRequest& request,
                                            const PermissionDecision& decision) mutable {
            return std::optional(slot.answer(permission_hook_output(decision), request.chat_id));
        }};
}

bool OpenRequest::waits_only_on(RouteKind kind) const {
    return std::ranges::all_of(routes, [&](const auto& route) { return route.kind == kind; });
}

void show_waiting_card(Core& core, CoreState& state, Card card, Place place, Timestamp now) {
    set_session_state(state.store, *card.session_id, SessionState::NeedsYou, now);
    deck::announce_new_card(core, state, card);
    if (place == Place::InTurn) return store_add_card(state.store, std::move(card));
    state.store.waiting_card_ids.insert(card.id);
    deck::push_card_front(state.store, std::move(card));
}

void approval_question(Core& core, CoreState& state, ToolRequest request, std::optional<Card> card,
                       AnswerRoute route, Timestamp now) {
    if (auto* same = find_same_request(state, request)) {
        same->routes.push_back(std::move(route));
        return;
    }
    if (!card) {
        route.deliver(state, request, NoDecision{});
        return;
    }
    // Claude Code leaves plan mode, in the mode that the approval chooses, whether its answer
    // comes on its own input or from its hook.
    if (is_claude_route(route.kind) && request.tool_name == plan_tool) {
        deck::make_plan_approval(*card);
    }

    auto& open = state.sessions->open_requests[card->id];
    open.request = std::move(request);
    open.routes.push_back(std::move(route));
    show_waiting_card(core, state, *std::move(card), Place::InTurn, now);
}

void answer_open_request(Core& core, CoreState& state, const Card& card, const Answer& answer,
                         Timestamp now, std::optional<Words::Id> words) {
    auto open = take_open_request(state, card.id);
    if (!open) return;
    if (const auto decision = decide_request(open->request, card, answer)) {
        deliver_card_answer(state, *std::move(open), *decision, card, answer, words);
    } else {
        keep_earlier_words(state, *open, card, answer, words);
        ask_next_question(core, state, *std::move(open), card, now);
    }
}

bool has_open_request(const CoreState& state, std::string_view chat_id) {
    return std::ranges::any_of(state.sessions->open_requests, [&](const auto& entry) {
        return entry.second.request.chat_id == chat_id;
    });
}

bool allow_drops_note(const CoreState& state, std::string_view card_id) {
    const auto* open = lookup(state.sessions->open_requests, card_id);
    return open && std::ranges::any_of(open->routes, [](const AnswerRoute& route) {
               return route.kind == RouteKind::ClaudeHook;
           });
}

std::optional<OpenRequest> take_open_request(CoreState& state, std::string_view card_id) {
    auto& requests = state.sessions->open_requests;
    const auto found = requests.find(card_id);
    if (found == requests.end()) return std::nullopt;
    return std::move(requests.extract(found).mapped());
}

std::vector<Delivery> deliver_decision(CoreState& state, OpenRequest open,
                                       const PermissionDecision& decision) {
    std::vector<Delivery> deliveries;
    for (auto& route : open.routes) {
        if (auto delivery = route.deliver(state, open.request, decision)) {
            deliveries.push_back(*std::move(delivery));
        }
    }
    return deliveries;
}

namespace {

/// The agent that takes the denial shows when it has read the words that are its message.
bool follows_denial(CoreState& state, OpenRequest& open, const PermissionDecision& decision,
                    Words::Id words) {
    if (!std::holds_alternative<Deny>(decision)) return false;
    return std::ranges::any_of(open.routes, [&](AnswerRoute& route) {
        return route.follow_denial && route.follow_denial(state, words);
    });
}

}  // namespace

std::vector<Delivery> deliver_card_answer(CoreState& state, OpenRequest open,
                                          const PermissionDecision& decision, const Card& card,
                                          const Answer& answer, std::optional<Words::Id> words) {
    // An agent that Pelko runs itself takes the answer on its input, and needs no confirming but
    // for the words of a denial, which its output may show it has read
    // (`AnswerRoute::follow_denial`).
    std::vector<ConnectionId> hooks;
    for (const auto& route : open.routes) {
        if (route.connection) hooks.push_back(*route.connection);
    }
    auto& record = state.sessions->words;
    if (const auto earlier = std::exchange(open.words, std::nullopt)) {
        if (!std::holds_alternative<Allow>(decision)) {
            record.give_back(state, *earlier, deck::declined_reason);
        } else {
            if (words) record.fold(*earlier, *words);
            words = earlier;
        }
    }
    auto written = answer_written_text(card, answer);
    if (drops_stop_note(open, decision)) {
        if (words) {
            record.give_back(state, *words, deck::stopped_before_note_reason);
        } else if (written) {
            deck::post_undelivered_reply(state, open.request.chat_id,
                                         deck::stopped_before_note_reason, *written, wall_now(),
                                         &card);
        }
        // The words are the user's again, and leave the stop, which goes as one without them.
        return deliver_decision(state, std::move(open),
                                Deny{.message = std::string(plain_stop), .interrupt = true});
    }
    const bool by_hooks = !hooks.empty() && hooks.size() == open.routes.size();
    if (by_hooks && words) {
        record.carry(*words, std::move(hooks));
    } else if (by_hooks && written) {
        Card answered;
        deck::card_live_fields(answered, card);
        words = record.enter({.chat_id = open.request.chat_id,
                              .text = *std::move(written),
                              .connections = std::move(hooks),
                              .reason = std::string(deck::stopped_waiting_reason),
                              .answered = answered});
    } else if (words) {
        if (!follows_denial(state, open, decision, *words)) record.delivered(*words);
        words.reset();
    }
    if (const auto call = call_that_carries_note(open, decision); call && words) {
        record.wait_for_call(*words, *call);
    }
    return deliver_decision(state, std::move(open), decision);
}

namespace {

/// `withdraw_card`, where `why` names the reason that a window gives for what was typed on it.
void withdraw_for(CoreState& state, std::string_view card_id, const PermissionDecision& decision,
                  SessionState then, std::string_view unheard, std::optional<CardLeaving> why) {
    auto open = take_open_request(state, card_id);
    const auto unsent = held_answer_on(state.store, card_id);
    const auto removed = deck::remove_card(state, std::string(card_id));
    // A card whose hold ran out may have left the deck already, on the tick that found it so.
    if (why) store_note_left_card(state.store, std::string(card_id), *why);
    if (open) {
        const auto chat_id = open->request.chat_id;
        give_back_earlier_words(state, *open, unsent, unheard);
        deliver_decision(state, *std::move(open), decision);
        stop_needing_user(state, chat_id, then);
    }
    if (unsent) give_back_unsent_answer(state, *unsent, unheard, wall_now());
    if (const Card* left = removed ? &*removed : unsent ? &unsent->card : nullptr) {
        // Beside a skip, the draft went with no answer.
        const bool answered = unsent && unsent->answer.action != "skip";
        give_back_draft(state, *left, unsent, answered ? unheard : unanswered_reason(unheard));
    }
}

bool settle_requests_for(CoreState& state, std::string_view chat_id,
                         const std::function<bool(const OpenRequest&)>& chosen,
                         const PermissionDecision& decision, std::string_view unheard,
                         std::optional<CardLeaving> why) {
    std::vector<std::string> card_ids;
    for (const auto& [card_id, open] : state.sessions->open_requests) {
        if (open.request.chat_id == chat_id && chosen(open)) card_ids.push_back(card_id);
    }
    for (const auto& card_id : card_ids) {
        withdraw_for(state, card_id, decision, SessionState::Working, unheard, why);
    }
    return !card_ids.empty();
}

}  // namespace

void withdraw_card(CoreState& state, std::string_view card_id, const PermissionDecision& decision,
                   SessionState then, std::string_view unheard) {
    withdraw_for(state, card_id, decision, then, unheard, leaving_for(unheard));
}

void withdraw_card_of_ended_session(CoreState& state, std::string_view card_id,
                                    std::string_view unheard) {
    withdraw_for(state, card_id, NoDecision{}, SessionState::Working, unheard,
                 CardLeaving::SessionEnded);
}

void expire_card(CoreState& state, const Card& card) {
    // The tick that found it expired took it from the deck already, with its draft.
    const bool taken = !find_card(state.store, card.id);
    withdraw_card(state, card.id, NoDecision{}, SessionState::Working, deck::expired_reason);
    if (taken) give_back_draft(state, card, std::nullopt, deck::expired_reason);
}

bool settle_requests(CoreState& state, std::string_view chat_id,
                     const std::function<bool(const OpenRequest&)>& chosen,
                     const PermissionDecision& decision, std::string_view unheard) {
    return settle_requests_for(state, chat_id, chosen, decision, unheard, leaving_for(unheard));
}

bool settle_ended_session_requests(CoreState& state, std::string_view chat_id,
                                   const std::function<bool(const OpenRequest&)>& chosen,
                                   std::string_view unheard) {
    return settle_requests_for(state, chat_id, chosen, NoDecision{}, unheard,
                               CardLeaving::SessionEnded);
}

bool settle_requests_answered_elsewhere(CoreState& state, std::string_view chat_id,
                                        const std::function<bool(const OpenRequest&)>& chosen) {
    return settle_requests(state, chat_id, chosen, NoDecision{}, deck::answered_elsewhere_reason);
}

void settle_main_agent_requests(CoreState& state, std::string_view chat_id,
                                std::string_view unheard) {
    const auto is_main_agents = [](const auto& open) { return open.request.agent_id.empty(); };
    settle_requests(state, chat_id, is_main_agents, NoDecision{}, unheard);
}

bool drop_connection_routes(CoreState& state, ConnectionId connection, std::string_view unheard) {
    std::vector<std::string> abandoned;
    for (auto& [card_id, open] : state.sessions->open_requests) {
        std::erase_if(open.routes,
                      [&](const auto& route) { return route.connection == connection; });
        if (!open.routes.empty()) continue;
        abandoned.push_back(card_id);
    }
    // Whatever the agent does next, its hooks tell; one that has gone says nothing more, so the
    // chat waits for its next word as idle rather than working.
    for (const auto& card_id : abandoned) {
        // The hook went with its agent, and no other process runs the chat: what comes back offers
        // the reply that starts it again.
        const auto& chat_id = state.sessions->open_requests.at(card_id).request.chat_id;
        if (unheard == deck::session_ended_reason && !runs_somewhere(state, chat_id)) {
            close_ended_claude_chat(state, chat_id);
        }
        const auto unsent = held_answer_on(state.store, card_id);
        withdraw_card(state, card_id, NoDecision{}, SessionState::Idle, unheard);
        if (unsent && unsent->card.session_id) stop_working_for_answer(state, *unsent, wall_now());
    }
    return !abandoned.empty();
}

}  // namespace pelko::sessions
